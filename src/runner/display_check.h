#pragma once

#include <QString>

#include <optional>

namespace calvoro {

// Why no window can be opened, before Qt is asked to (it would abort): none when the
// chosen platform has a display to talk to.
std::optional<QString> missingDisplayReason();

} // namespace calvoro

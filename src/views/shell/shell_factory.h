#pragma once

#include "app/services/update/update_status.h"

#include <QUrl>

#include <optional>

class QWidget;

namespace calvoro {

class ScreenStateService;
class WindowHost;

// The program's shell: a MainApp over the registry's services in the window, with the
// update result and the start link of the start-up; `screenState` reports wake and
// unlock (none: no such reports).
QWidget* buildMainApp(WindowHost& window, const UpdateResult& update, const std::optional<QUrl>& startLink,
                      ScreenStateService* screenState = nullptr);

} // namespace calvoro

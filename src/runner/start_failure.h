#pragma once

#include <QString>

#include <functional>

namespace calvoro {

// Whether the user can read what the program writes: standard input or standard
// error is a terminal. A start from the desktop menu or a "tel:" link has neither.
bool hasTerminal();

// Why the program cannot start, on standard error and, when no terminal shows that,
// in a small window too; `done` runs once the window is closed, or at once when none
// is shown.
void reportStartFailure(const QString& message, std::function<void()> done);

} // namespace calvoro

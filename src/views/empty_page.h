#pragma once

#include <QWidget>

namespace calvoro {

class WindowHost;

// What the window holds until the application's screens exist: the plain title bar
// (its close ends the program) over an empty page.
class EmptyPage final : public QWidget {
    Q_OBJECT
public:
    EmptyPage(WindowHost& window, QWidget* parent = nullptr);
};

} // namespace calvoro

#pragma once

#include "app/ui_bridge.h"

#include <QPointer>
#include <QWidget>

namespace calvoro {

// The screens' side of the bridge: the services' snack bars go to the main window's
// host; before the shell is built into the window (or after the window is gone)
// nothing is shown. While the shell's router is mounted, it is the navigator: its
// locale gives the texts.
class ViewsUiBridge final : public UiBridge {
public:
    ViewsUiBridge() = default;

    // The window the shell is built into; null takes it away.
    void setWindow(QWidget* window) { _window = window; }
    void setNavigatorMounted(bool mounted) { _mounted = mounted; }

    bool isNavigatorMounted() const override;
    void showSnackBar(const QString& text) override;
    QLocale navigatorLocale() const override;

private:
    QPointer<QWidget> _window;
    bool _mounted = false;
};

} // namespace calvoro

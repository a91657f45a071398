#pragma once

#include "views/kit/custom_action_bar_window.h"

#include <QString>
#include <QWidget>

class QPushButton;

namespace calvoro {

class AppRouter;
class L10n;
struct ShellServices;

// A screen in the frameless window: its title bar over a body in the page colour.
class ScreenPage : public QWidget {
    Q_OBJECT
public:
    ScreenPage(const ShellServices& services, CustomActionBarWindow::Options bar, QWidget* parent = nullptr);

    CustomActionBarWindow* titleBar() const { return _titleBar; }
    QWidget* body() const { return _body; }
    const ShellServices& services() const { return _services; }
    const L10n& texts() const;

    // The router this page lies in; null outside one.
    AppRouter* router() const;

private:
    const ShellServices& _services;
    CustomActionBarWindow* _titleBar = nullptr;
    QWidget* _body = nullptr;
};

// The theme's font for a text role.
QFont themeFont(TextRole role);
// The filled button in the theme's primary colours (at least 200 by 40).
QPushButton* primaryButton(const QString& text, QWidget* parent);

} // namespace calvoro

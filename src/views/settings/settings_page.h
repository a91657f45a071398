#pragma once

#include "app/theme/svg_icon.h"
#include "views/shell/screen_page.h"

#include <QCoro/QCoroTask>
#include <QString>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace calvoro {

// A page of the settings: the title bar whose close hides the window to the tray, then
// a bar with a back arrow and the page's title over the page's content. The back
// arrow, Escape and a mouse's back button return to the page below.
class SettingsPage : public ScreenPage {
    Q_OBJECT
public:
    SettingsPage(const ShellServices& services, const QString& title, QWidget* parent = nullptr);

    QToolButton* backButton() const { return _back; }
    QLabel* titleLabel() const { return _title; }
    // Where the page puts its cards, under the bar.
    QVBoxLayout* content() const { return _content; }

    // Returns to the page below in the router.
    void goBack();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // Escape first runs this; true when it used the key (a page closing a panel).
    virtual bool escapeHandled() { return false; }

private:
    QToolButton* _back = nullptr;
    QLabel* _title = nullptr;
    QVBoxLayout* _content = nullptr;
};

// A rounded card in the theme's container colour, holding `layout`'s content.
QWidget* settingsCard(QWidget* parent, const QString& objectName);
// The round icon button of a card's end (the `next` arrow, the `check` confirm).
QToolButton* settingsIconButton(SVGIcon icon, const QString& accessibleName, QWidget* parent,
                                int iconSize = 20);

// Runs a screen's task that nobody awaits; its error is logged, never thrown into the
// event loop.
void runScreenTask(QCoro::Task<> task);

} // namespace calvoro

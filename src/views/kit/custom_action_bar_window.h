#pragma once

#include "views/kit/kit_theme.h"

#include <QColor>
#include <QPoint>
#include <QRgb>
#include <QWidget>

#include <QLocale>
#include <QString>

#include <array>
#include <functional>

class QToolButton;

namespace calvoro {

class WindowHost;

// The title bar each screen draws at its top in the frameless window: a move area
// (drag to move, double click to maximise or restore), then minimise, maximise or
// restore, and close. Close runs `onClose` when given, else closes the window, which
// ends the program. While the bar is shown, a close asked by the window manager does
// what its close button does.
class CustomActionBarWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 20;

    struct Options {
        QColor backgroundColor = themeColor(applicationTheme().roles.raised);
        QColor iconColor = themeColor(applicationTheme().colorScheme.onSurface);
        std::function<void()> onClose;
    };

    CustomActionBarWindow(WindowHost& window, Options options, QWidget* parent = nullptr);

    QToolButton* minimizeButton() const { return _minimize; }
    QToolButton* maximizeButton() const { return _maximize; }
    QToolButton* closeButton() const { return _close; }
    QWidget* moveArea() const { return _moveArea; }
    const Options& options() const { return _options; }

    // What the close button does.
    void closePressed();

    // The accessible names of minimise, maximise or restore, and close, in the
    // language of the locale (French for a language without texts).
    static std::array<QString, 3> accessibleNames(const QLocale& locale);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* iconButton(int icon, const QString& accessibleName);

    WindowHost& _window;
    Options _options;
    QWidget* _moveArea = nullptr;
    QToolButton* _minimize = nullptr;
    QToolButton* _maximize = nullptr;
    QToolButton* _close = nullptr;
    QPoint _pressPoint;
    bool _pressed = false;
};

// The close of the home and settings screens: hides the window to the tray, or
// minimises it when there is no tray, so the window stays reachable either way.
std::function<void()> hideWindowToTrayOnClose();

} // namespace calvoro

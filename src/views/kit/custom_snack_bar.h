#pragma once

#include "base/timer_service.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace calvoro {

// The one place per window where passing messages show: a bar across the window's
// bottom. A new message drops the shown one at once (and nothing waits in a queue),
// so the user always sees the latest; each stays about 4 s.
class SnackBarHost final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDisplayMilliseconds = 4000;
    static constexpr int kHorizontalPadding = 16;
    static constexpr int kVerticalPadding = 14;

    // Puts a host at the bottom of `window` (once; a second call gives the first host).
    static SnackBarHost& install(QWidget& window);
    // The host of the window that `context` lies in; null when it has none.
    static SnackBarHost* of(const QWidget* context);

    void showMessage(const QString& text);
    void dismiss();
    bool isShowing() const { return !isHidden(); }
    QString text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit SnackBarHost(QWidget& window);
    void place();

    QLabel* _label = nullptr;
    TimerId _timer = kNoTimer;
};

// Shows a message in the snack bar of the window that `context` lies in. Without a
// context or a host nothing is shown (false).
class CustomSnackBar {
public:
    CustomSnackBar() = delete;
    static bool show(const QWidget* context, const QString& text);
};

} // namespace calvoro

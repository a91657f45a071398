#pragma once

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace calvoro {

enum class NoticeUrgency { Low, Normal, Critical };

// Why a shown notice went away, as the notification server says it.
enum class NoticeCloseReason { Expired = 1, Dismissed = 2, Closed = 3, Undefined = 4 };

// "onClose" lines name the reason by its number, as the server sent it.
inline int reasonCode(NoticeCloseReason reason) {
    return static_cast<int>(reason);
}

// One button of a notice: the key the server reports back, and its label.
struct NoticeAction {
    QString key;
    QString text;
};

// A notice as the application asks for it. The body is plain text: a notifier whose
// server reads markup escapes it, so outside text (a caller's name) shows as sent.
struct DesktopNotice {
    QString identifier; // the application's own: a call id, "6000"
    QString title;
    QString body;
    QList<NoticeAction> actions; // buttons, in order; onActionClicked gets the index
    NoticeUrgency urgency = NoticeUrgency::Normal;
    QString category;        // e.g. "call.incoming"; empty for none
    bool persistent = false; // never expires by itself

    std::function<void()> onShown;
    std::function<void(NoticeCloseReason)> onClosed;
    std::function<void()> onClicked; // the body
    std::function<void(int index)> onActionClicked;
};

// The desktop's notifier. It keeps the notices it shows and routes the server's
// reports to the notice with the same identifier; reports about other notices are
// ignored. Everything runs on the event loop's thread.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;

    // Asks the notification server what it can do, for the application `appName`
    // whose desktop file is `desktopEntry`. False, with nothing thrown, when no
    // server answers; then show() shows nothing. May be repeated (a server may come
    // or go).
    virtual QCoro::Task<bool> setup(QString appName, QString desktopEntry) = 0;
    // What the last setup found.
    virtual bool isAvailable() const = 0;
    virtual bool supportsActions() const = 0;

    // Shows `notice`, in place of the shown one with the same identifier. Without
    // action support its buttons and body click are left out. False when nothing
    // was shown.
    virtual QCoro::Task<bool> show(DesktopNotice notice) = 0;
    // Withdraws the notice with that identifier, if one is shown; its later reports
    // are ignored.
    virtual void close(const QString& identifier) = 0;
    virtual bool isShown(const QString& identifier) const = 0;
};

} // namespace calvoro

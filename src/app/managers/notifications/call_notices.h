#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace calvoro {

// The desktop notices the call layer shows: the incoming-call notice (with Accept and
// Deny unless another call is live) and the new-voice-message notice. The
// notifications manager implements it; the call layer's tests record the calls.
class CallNotices {
public:
    virtual ~CallNotices() = default;

    // The incoming-call notice, identified by the call's id.
    virtual QCoro::Task<> createCallDesktopNotification(QString callerName, QString callId,
                                                        bool withActionButtons = true) = 0;
    // A notice without buttons under the voice-message identifier "6000"; a click on
    // its body shows the window, then runs `onClick`.
    virtual QCoro::Task<> createNotification(QString title, QString body, std::function<void()> onClick) = 0;
    // Withdraws the call's notice, if one is shown.
    virtual void removeCallNotification(const QString& callId) = 0;
};

} // namespace calvoro

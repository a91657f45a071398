#pragma once

#include "sip/facade/sip_facade.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace calvoro {

class CallSession;
class DevicesManager;
class L10n;
class UserSession;

// The question put to the user when a call comes in beside live ones: refuse it,
// answer it and hold the others, or answer it and end the others. Home's state owns
// it; it follows the call layer's concurrentCallOffered and concurrentCallWithdrawn,
// and the dialog (ConcurrentCallDialog) shows `offer()` and calls the three answers.
class ConcurrentCallController final : public QObject {
    Q_OBJECT
public:
    struct Offer {
        QString callId;
        // The caller's display name, else "Unknown device".
        QString name;
    };

    // None for `devices`: no reload before the answer. Each reference outlives this.
    ConcurrentCallController(CallSession& calls, DevicesManager* devices, UserSession& user,
                             const L10n& texts, QObject* parent = nullptr);

    // The call the dialog asks about; none while no dialog is due. A call that comes
    // while another is asked about waits behind it.
    std::optional<Offer> offer() const;
    // An answer is under way: the dialog's buttons take no second press.
    bool busy() const { return _busy; }

    // A concurrent incoming call to ask about; `name` empty: "Unknown device".
    void offerCall(const QString& callId, const QString& name);
    // "Close": the call is refused (603), so its caller stops ringing, then dropped.
    void refuseConcurrentCall(const QString& callId);
    // The two accept buttons.
    QCoro::Task<> acceptConcurrentCall(QString callId, bool holdOthers);
    // The call's question ends: the call is dropped from the list (no answer is sent).
    // An id that is not asked about changes nothing.
    void cancelConcurrentCall(const QString& callId);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> _accept(QPointer<ConcurrentCallController> self, QString callId, bool holdOthers);
    bool _remove(const QString& callId);
    QString _callerName(const sip::SipCall& call) const;
    QString _nameOrUnknown(const QString& name) const;

    CallSession& _calls;
    QPointer<DevicesManager> _devices;
    UserSession& _user;
    const L10n& _texts;
    std::vector<Offer> _offers;
    bool _busy = false;
};

} // namespace calvoro

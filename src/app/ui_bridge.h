#pragma once

#include <QLocale>
#include <QString>
#include <QUrl>

#include <memory>

namespace calvoro {

namespace sip {
class SipCall;
struct CallState;
} // namespace sip

class CallData;

// The home screen's operations that the services forward to, while home is mounted.
class HomeWelcomeView {
public:
    virtual ~HomeWelcomeView() = default;

    // Places the call of `data`; `callToTransfer` is the call an attended transfer
    // consults for (null otherwise).
    virtual void startCall(const CallData& data, const std::shared_ptr<sip::SipCall>& callToTransfer) = 0;
    virtual void answerCall(const std::shared_ptr<sip::SipCall>& call) = 0;
    // Opens the concurrent-call dialog for a call that came in beside a live one.
    virtual void onConcurrentCall(const std::shared_ptr<sip::SipCall>& call, const sip::CallState& state) = 0;
    // Closes the concurrent-call dialog of that call.
    virtual void cancelConcurrentCall(const QString& callId) = 0;
    // A link handed over by a second start ("tel:..."): put into the dial pad, never dialled.
    virtual void handleIncomingLink(const QUrl& link) = 0;
};

// The call history list's operations, while the list is mounted.
class CallHistoryView {
public:
    virtual ~CallHistoryView() = default;
    virtual void refreshOrGetNextCallHistory(bool fullRefresh) = 0;
};

// The application services' one way to the screens. The screens implement it; the
// services hold a reference and never include a screen, so they run without one in
// tests. Later services add the members they need here.
class UiBridge {
public:
    virtual ~UiBridge() = default;

    // Whether the router's navigator is shown (a snack bar or a dialog has a place).
    virtual bool isNavigatorMounted() const = 0;
    // Shows one message at the bottom of the window.
    virtual void showSnackBar(const QString& text) = 0;
    // The locale of the shown navigator, whose texts a service's message takes.
    virtual QLocale navigatorLocale() const = 0;

    // The home screen, or null while it is not mounted.
    virtual HomeWelcomeView* homeWelcomeView() const { return nullptr; }
    // The call history list, or null while it is not mounted.
    virtual CallHistoryView* callHistoryView() const { return nullptr; }
};

} // namespace calvoro

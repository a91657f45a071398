#pragma once

#include "base/timer_service.h"
#include "sip/event_manager/event_manager.h"
#include "sip/rtc_session/mid_call_session.h"
#include "sip/ua/config.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>

namespace calvoro::sip {

class IncomingRequest;

struct DtmfOptions {
    std::optional<int> duration;     // ms, default 100, bounded to 70..6000
    std::optional<int> interToneGap; // ms, default 500, at least 50
    // ms between the starts of two tones; default duration + gap as given, before
    // the bounds apply.
    std::optional<int> sendInterval;
    QStringList extraHeaders;
    // Hears the tone's outcome (EventSucceeded, EventCallFailed); none: nobody.
    std::shared_ptr<EventManager> eventHandlers;
};

inline constexpr int kDtmfDefaultDuration = 100;
inline constexpr int kDtmfMinDuration = 70;
inline constexpr int kDtmfMaxDuration = 6000;
inline constexpr int kDtmfDefaultInterToneGap = 500;
inline constexpr int kDtmfMinInterToneGap = 50;
inline constexpr int kDtmfCommaPause = 2000;

// One DTMF tone (always INFO, whatever the configuration's dtmf_mode says): sent as an INFO with an
// "application/dtmf-relay" body, or read from a received one. It raises its outcome on itself (and on the
// options' eventHandlers): EventSucceeded for a 2xx, EventCallFailed ("remote") for an error response, after
// which the call goes on; a time-out, a transport or a dialog error goes to the session. It lives until its
// INFO has an outcome.
class DTMF final : public EventManager, public std::enable_shared_from_this<DTMF> {
public:
    explicit DTMF(std::weak_ptr<MidCallSession> session, DtmfMode mode = DtmfMode::INFO);

    // Throws InvalidStateError "Invalid status: " + status unless the call is up (or
    // once the session is gone), TypeError "Invalid tone: " + tone for anything but
    // one of 0-9, A-D, R, #, *; nothing is sent then.
    void send(const QString& tone, const DtmfOptions& options = {});
    // A received INFO whose Content-Type is "application/dtmf-relay": answered 200;
    // when its first body line carries a tone, the session raises EventNewDTMF.
    void init_incoming(const std::shared_ptr<IncomingRequest>& request);

    DtmfMode mode() const { return _mode; }
    const std::optional<QString>& tone() const { return _tone; }
    std::optional<int> duration() const { return _duration; }
    std::optional<int> interToneGap() const { return _interToneGap; }
    const std::shared_ptr<IncomingRequest>& request() const { return _request; }

private:
    std::weak_ptr<MidCallSession> _session;
    DtmfMode _mode;
    std::optional<QString> _tone;
    std::optional<int> _duration;
    std::optional<int> _interToneGap;
    std::shared_ptr<IncomingRequest> _request;
    std::shared_ptr<EventManager> _eventHandlers;
};

// The session's tone queue: sendDTMF checks the tones and queues one step per
// character; each step sends its tone and waits the interval (a "," waits 2000 ms),
// and the next starts when it is over, across calls of sendDTMF too. A step that
// finds the session terminated (or gone) sends nothing and ends the queue.
class DtmfQueue {
public:
    DtmfQueue(TimerService& timers, std::weak_ptr<MidCallSession> session);
    ~DtmfQueue();
    DtmfQueue(const DtmfQueue&) = delete;
    DtmfQueue& operator=(const DtmfQueue&) = delete;

    // Throws InvalidStateError "Invalid status: " + status unless the call is up, and
    // TypeError "Invalid tones: " + tones unless the tones are one or more of 0-9,
    // A-D, R, #, * and "," (letters in either case; lower case is sent as upper
    // case); nothing is queued then. The first tone goes out on a later turn.
    void sendDTMF(const QString& tones, DtmfOptions options = {});

    // Steps not yet started (the running one excluded).
    std::size_t pending() const { return _steps.size(); }
    bool running() const { return _timer != kNoTimer; }

private:
    struct Step {
        QChar tone;
        DtmfOptions options;
        int interval = 0;
    };
    void _wait(int milliseconds);
    void _runNext();

    TimerService& _timers;
    std::weak_ptr<MidCallSession> _session;
    std::deque<Step> _steps;
    // The wait of the running step (or the turn before the first one).
    TimerId _timer = kNoTimer;
};

} // namespace calvoro::sip

/*
 * Sends and receives DTMF tones as INFO requests of a call. A string of tones becomes a queue of
 * steps driven by one timer: a step takes the front character, sends it through a new single-tone
 * object or just pauses, and arms the wait that starts the next. A received INFO goes the other
 * way: it is answered, its first body line is parsed, and the session announces the tone. The
 * session is held weakly throughout and locked at each use, so a call that has ended shows up as a
 * failed lock.
 */
#include "sip/rtc_session/dtmf.h"

#include "base/errors.h"
#include "base/log.h"
#include "sip/message/sip_message.h"

#include <QRegularExpression>

namespace calvoro::sip {

namespace {

// Log lines name no tone: tones are often PINs.
void logDtmf(const QString& text) {
    Log::debug(logcat::session(), text);
}

const QRegularExpression& tonesPattern() {
    // Takes a comma and lower-case letters, unlike the pattern for a single tone: the queue turns
    // a comma into a pause and upper-cases the letters before any step is sent.
    static const QRegularExpression re(QStringLiteral("^[0-9A-DR#*,]+$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& tonePattern() {
    static const QRegularExpression re(QStringLiteral("^[0-9A-DR#*]$"));
    return re;
}

// The first line of a dtmf-relay body that carries a tone.
const QRegularExpression& signalPattern() {
    // Capture 2 is the tone. Spaces around "=" are accepted and whatever follows the tone is
    // ignored, so "Signal= 5" still yields "5".
    static const QRegularExpression re(QStringLiteral("^(Signal\\s*?=\\s*?)([0-9A-D#*]{1})(\\s)?.*"));
    return re;
}

} // namespace

// ---------------------------------------------------------------------------
// DTMF

DTMF::DTMF(std::weak_ptr<MidCallSession> session, DtmfMode mode)
    : _session(std::move(session)), _mode(mode) {}

// The object must already be owned by a shared_ptr, because shared_from_this() below throws
// otherwise.
void DTMF::send(const QString& tone, const DtmfOptions& options) {
    std::shared_ptr<MidCallSession> session = _session.lock();
    if (!session) throw InvalidStateError(QStringLiteral("Invalid status: the session has ended"));
    requireInCall(*session);

    // A copy, so that the Content-Type line added below does not end up in the caller's options.
    QStringList extraHeaders = options.extraHeaders;
    _eventHandlers = options.eventHandlers ? options.eventHandlers : std::make_shared<EventManager>();

    if (!tonePattern().match(tone).hasMatch()) throw TypeError(QStringLiteral("Invalid tone: ") + tone);

    _tone = tone;
    _duration = options.duration;
    _interToneGap = options.interToneGap;

    extraHeaders << QStringLiteral("Content-Type: application/dtmf-relay");
    // Tone "5" without a duration gives "Signal=5", a line end and "Duration=100". The default
    // goes into the body only; duration() stays empty.
    const QString body = QStringLiteral("Signal=") + tone + QStringLiteral("\r\nDuration=") +
                         QString::number(_duration.value_or(kDtmfDefaultDuration));

    session->newDTMF(nullptr);

    DialogRequestOptions request;
    request.extraHeaders = extraHeaders;
    request.body = body;
    // The handlers share ownership of this object, which keeps it alive until the INFO has an
    // outcome even though the queue drops its own pointer right after send().
    request.eventHandlers = infoOutcome(_session, shared_from_this(), _eventHandlers);
    session->sendRequest(SipMethod::INFO, request);
}

void DTMF::init_incoming(const std::shared_ptr<IncomingRequest>& request) {
    _request = request;
    // Answered before the body is looked at: an INFO without a readable tone still gets its 200
    // and is merely not announced.
    request->reply(200);
    if (request->body().isEmpty()) {
        logDtmf(QStringLiteral("received DTMF INFO without body"));
        return;
    }
    // Cutting at the line feed leaves the carriage return of a CRLF body on the line; the pattern
    // lets it follow the tone.
    const QString first = request->body().section(QLatin1Char('\n'), 0, 0);
    const QRegularExpressionMatch match = signalPattern().match(first);
    if (!match.hasMatch()) {
        logDtmf(QStringLiteral("received DTMF INFO without a tone"));
        return;
    }
    _tone = match.captured(2);
    std::shared_ptr<MidCallSession> session = _session.lock();
    if (session) session->newDTMF(request);
}

// ---------------------------------------------------------------------------
// DtmfQueue

DtmfQueue::DtmfQueue(TimerService& timers, std::weak_ptr<MidCallSession> session)
    : _timers(timers), _session(std::move(session)) {}

DtmfQueue::~DtmfQueue() {
    // The timer's callback holds a plain pointer to this queue, so it must not fire after
    // destruction.
    clearTimer(_timers, _timer);
}

void DtmfQueue::sendDTMF(const QString& tones, DtmfOptions options) {
    logDtmf(QStringLiteral("sendDTMF() | %1 tones").arg(tones.size()));
    int duration = options.duration.value_or(kDtmfDefaultDuration);
    int gap = options.interToneGap.value_or(kDtmfDefaultInterToneGap);
    // Taken before the bounds below: a duration of 20 with the default gap gives an interval of
    // 520, although the tone is then sent with a duration of 70.
    const int interval = options.sendInterval.value_or(duration + gap);

    std::shared_ptr<MidCallSession> session = _session.lock();
    if (!session) throw InvalidStateError(QStringLiteral("Invalid status: the session has ended"));
    requireInCall(*session);
    // The whole string is checked before the first step is queued, so a bad character at its end
    // leaves no half sequence behind. An empty string fails too.
    if (!tonesPattern().match(tones).hasMatch()) throw TypeError(QStringLiteral("Invalid tones: ") + tones);

    if (duration < kDtmfMinDuration) {
        logDtmf(QStringLiteral("\"duration\" value is lower than the minimum allowed, setting it to %1 ms")
                    .arg(kDtmfMinDuration));
        duration = kDtmfMinDuration;
    } else if (duration > kDtmfMaxDuration) {
        logDtmf(QStringLiteral("\"duration\" value is greater than the maximum allowed, setting it to %1 ms")
                    .arg(kDtmfMaxDuration));
        duration = kDtmfMaxDuration;
    }
    if (gap < kDtmfMinInterToneGap) {
        logDtmf(
            QStringLiteral("\"interToneGap\" value is lower than the minimum allowed, setting it to %1 ms")
                .arg(kDtmfMinInterToneGap));
        gap = kDtmfMinInterToneGap;
    }
    options.duration = duration;
    options.interToneGap = gap;

    // Lower-case letters go as their tones: a refused step would stop every tone
    // queued after it.
    for (const QChar tone : tones.toUpper())
        _steps.push_back(Step{tone, options, interval});
    // While a wait is pending, its callback will reach the new steps by itself; a second timer
    // would start a second chain and break the spacing.
    if (!running()) _wait(0);
}

void DtmfQueue::_wait(int milliseconds) {
    _timer = _timers.setTimeout(milliseconds, [this] {
        // Cleared first, so that a run that finds the queue empty leaves running() false and the
        // next sendDTMF can start the chain again.
        _timer = kNoTimer;
        _runNext();
    });
}

// With the default timing, "1,2" sends 1 at 0 ms, reaches the comma at 600 ms and sends 2 at 2600
// ms.
void DtmfQueue::_runNext() {
    if (_steps.empty()) return;
    Step step = std::move(_steps.front());
    _steps.pop_front();
    std::shared_ptr<MidCallSession> session = _session.lock();
    if (!session || session->terminated()) {
        // The call is over: nothing queued goes out any more.
        _steps.clear();
        return;
    }
    if (step.tone == QLatin1Char(',')) {
        _wait(kDtmfCommaPause);
        return;
    }
    if (!step.options.eventHandlers) step.options.eventHandlers = std::make_shared<EventManager>();
    try {
        auto dtmf = std::make_shared<DTMF>(_session, DtmfMode::INFO);
        dtmf->send(QString(step.tone), step.options);
    } catch (const StackError& error) {
        // A tone that cannot go (the dialog is gone) ends the queue: the later
        // ones could not go either, and a partial sequence sent late is worse.
        Log::error(logcat::session(),
                   QStringLiteral("sendDTMF() | sending a tone failed, dropping the %1 queued: ")
                           .arg(_steps.size()) +
                       error.message());
        _steps.clear();
        return;
    }
    // Counts from the sending, not from the answer to the INFO. It is armed after the last tone as
    // well, so tones added meanwhile keep their distance.
    _wait(step.interval);
}

} // namespace calvoro::sip

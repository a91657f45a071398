/*
 * Runs one message's playback as coroutines over an asynchronous audio player. handleMedia() stops
 * the other players, opens the stream, seeks to the kept position and plays; the player's Playing
 * event then starts a one-second timer that advances the progress and asks for the message to be
 * marked listened. Since a stop, a failure or destruction can happen during any wait, each step of
 * a play checks `_generation` and a QPointer before it touches the object again. The position
 * survives a stop, so the next play resumes there.
 */
#include "views/voicemail/voicemail_player_state.h"

#include "app/controllers/voicemail/voicemail_controller.h"
#include "app/models/session/user_session.h"
#include "base/log.h"

#include <QUrl>

#include <algorithm>

namespace calvoro {

namespace {

// Keeps the player alive until it has stopped and let go of its resources.
QCoro::Task<> stopAndRelease(std::shared_ptr<AudioPlayer> player) {
    auto stopping = player->stop();
    co_await std::move(stopping);
    auto releasing = player->release();
    co_await std::move(releasing);
}

} // namespace

// The handler holds a QPointer rather than `this`, because the shared player can outlive this
// object.
VoicemailPlayerState::VoicemailPlayerState(Voicemail message, VoicemailPlayerServices& services,
                                           StopOthers stopOthers, QObject* parent)
    : QObject(parent), _message(std::move(message)), _services(services), _stopOthers(std::move(stopOthers)),
      _player(services.makePlayer ? services.makePlayer() : nullptr) {
    if (_player) {
        QPointer<VoicemailPlayerState> self(this);
        _player->setEventHandler([self](const AudioPlayer::Event& event) {
            if (self) self->_onEvent(event);
        });
    }
}

// The handler is removed before the player is stopped, so events of that stop no longer arrive
// here. The player is then moved into a coroutine that finishes on its own; a destructor cannot
// wait for it.
VoicemailPlayerState::~VoicemailPlayerState() {
    _stopTimer();
    if (_player) {
        _player->setEventHandler({});
        QCoro::Task<> releasing = stopAndRelease(std::move(_player));
    }
}

void VoicemailPlayerState::setMessage(const Voicemail& message) {
    if (message == _message) return;
    _message = message;
    Q_EMIT changed();
}

// The id is percent-encoded to stay one path segment: "a/b" becomes "a%2Fb".
QString VoicemailPlayerState::streamUrl() const {
    const auto& token = _services.session.token();
    const QString domain = token ? token->domainName.value_or(QString()) : QString();
    return QStringLiteral("https://") + domain + QStringLiteral("/api/v1/user/getVoicemail/") +
           QString::fromLatin1(QUrl::toPercentEncoding(_message.msgid));
}

// Reads the token anew for each open, so a replaced token is used from the next play or seek on.
QList<AudioPlayer::Header> VoicemailPlayerState::_headers() const {
    const auto& token = _services.session.token();
    return {{"Authorization", "Bearer " + (token ? token->token.toUtf8() : QByteArray())}};
}

QCoro::Task<> VoicemailPlayerState::handleMedia(bool play) {
    QPointer<VoicemailPlayerState> self(this);
    // This copy keeps the player alive across the waits even if release() or the destructor gives
    // up the member.
    std::shared_ptr<AudioPlayer> player = _player;
    if (!player) co_return;
    // Refused before `_generation` changes, so the state stays as it was.
    if (play && _services.callInProgress && _services.callInProgress()) {
        if (_services.showSnackBar) _services.showSnackBar(_services.impossibleDuringACallText);
        co_return;
    }
    // Outdates whatever play is still waiting. If play 1 waits for its stream and the user stops,
    // the number becomes 2; once the stream opens, play 1 sees the difference and returns without
    // a sound.
    const int generation = ++_generation;
    if (!play) {
        _stopTimer();
        // Set and signalled before the wait, so the button changes at once. `_progress` is left
        // alone for a later resume.
        _playing = false;
        Q_EMIT changed();
        auto stopping = player->stop();
        co_await std::move(stopping);
        co_return;
    }
    // Tests `self` first: after a wait the object may be gone, and reading a member would then be
    // invalid.
    const auto current = [&] { return self && self->_generation == generation; };
    _playing = true;
    _markAsked = false;
    Q_EMIT changed();
    auto pausing = player->pause();
    co_await std::move(pausing);
    if (!current()) co_return;
    if (_stopOthers) {
        auto stoppingOthers = _stopOthers(_message.msgid);
        co_await std::move(stoppingOthers);
        if (!current()) co_return;
    }
    // Played to its end before: from the start again.
    if (_progress >= _message.duration) _setProgress(0);
    auto opening = player->open(streamUrl(), _headers());
    const bool opened = co_await std::move(opening);
    if (!current()) co_return;
    if (!opened) {
        _fail(QStringLiteral("the stream did not open"));
        co_return;
    }
    // A message stopped at 12 of 30 seconds is opened anew and has to be moved to 12 before it
    // plays.
    if (_progress > 0) {
        auto seeking = player->seek(double(_progress));
        co_await std::move(seeking);
        if (!current()) co_return;
    }
    auto playing = player->play();
    const bool started = co_await std::move(playing);
    // An outdated play reports no failure, since a stop by the user can also make the start fail.
    if (current() && !started) _fail(QStringLiteral("the stream did not play"));
}

// Takes the current generation without raising it: the seek belongs to the running play and is
// dropped when that play is stopped or replaced.
QCoro::Task<> VoicemailPlayerState::seekTo(qint64 seconds) {
    QPointer<VoicemailPlayerState> self(this);
    std::shared_ptr<AudioPlayer> player = _player;
    _setProgress(std::clamp<qint64>(seconds, 0, _message.duration));
    if (!_playing || !player) co_return;
    const int generation = _generation;
    const auto current = [&] { return self && self->_generation == generation && self->_playing; };
    auto pausing = player->pause();
    co_await std::move(pausing);
    if (!current()) co_return;
    auto opening = player->open(streamUrl(), _headers());
    const bool opened = co_await std::move(opening);
    if (!current()) co_return;
    if (!opened) {
        _fail(QStringLiteral("the stream did not open"));
        co_return;
    }
    auto seeking = player->seek(double(_progress));
    co_await std::move(seeking);
    if (!current()) co_return;
    auto playing = player->play();
    co_await std::move(playing);
}

// Moving the player out makes later calls of handleMedia() return at once and leaves the
// destructor nothing to stop. No member is read after the wait, so the object may go meanwhile.
QCoro::Task<> VoicemailPlayerState::release() {
    ++_generation;
    _stopTimer();
    _playing = false;
    if (std::shared_ptr<AudioPlayer> player = std::move(_player)) {
        player->setEventHandler({});
        auto releasing = stopAndRelease(std::move(player));
        co_await std::move(releasing);
    }
}

// A Playing event that finds the timer running, as after a seek, changes nothing. `_markAsked`
// limits the listened request to one per play.
void VoicemailPlayerState::_onEvent(const AudioPlayer::Event& event) {
    switch (event.type) {
    case AudioPlayer::EventType::Playing:
        // The seconds count from the moment the sound plays, not from the request.
        if (_playing && _timer == kNoTimer) {
            _startTimer();
            if (!_markAsked) {
                _markAsked = true;
                QCoro::Task<> marking = _markListened(this, _message.msgid);
            }
        }
        break;
    case AudioPlayer::EventType::Ended:
        if (!_playing) break;
        // A sound too short to report its start was played all the same.
        if (!_markAsked) {
            _markAsked = true;
            QCoro::Task<> marking = _markListened(this, _message.msgid);
        }
        _stopTimer();
        _playing = false;
        // The counted seconds can lag behind the sound; setting the full duration shows the end
        // and makes the next play start from 0.
        _progress = _message.duration;
        Q_EMIT changed();
        break;
    case AudioPlayer::EventType::Error:
        if (_playing) _fail(event.message);
        break;
    default:
        break;
    }
}

void VoicemailPlayerState::_fail(const QString& why) {
    Log::warning(logcat::ui(), QStringLiteral("a voice message could not play: ") + why);
    // Makes a play or seek that is still waiting drop its result, so it cannot carry on after the
    // failure.
    ++_generation;
    _stopTimer();
    _playing = false;
    Q_EMIT changed();
    if (_services.showSnackBar) _services.showSnackBar(_services.unableToPlayText);
    if (_player) {
        QCoro::Task<bool> stopping = _player->stop();
    }
}

void VoicemailPlayerState::_startTimer() {
    _stopTimer();
    QPointer<VoicemailPlayerState> self(this);
    _timer = _services.timers.setInterval(1000, [self] {
        if (self) self->_tick();
    });
}

void VoicemailPlayerState::_stopTimer() {
    _services.timers.clearTimeout(_timer);
    // _onEvent() starts a timer only when the id is kNoTimer, so without this reset the next play
    // would not count.
    _timer = kNoTimer;
}

// With a duration of 5, the tick from 4 shows 5 and the one after it, reaching 6, ends the play.
// An Ended event arriving later is ignored because `_playing` is already false.
void VoicemailPlayerState::_tick() {
    const qint64 next = _progress + 1;
    if (next > _message.duration) {
        _stopTimer();
        ++_generation;
        _playing = false;
        if (_player) {
            QCoro::Task<bool> pausing = _player->pause();
        }
        Q_EMIT changed();
        return;
    }
    _setProgress(next);
}

void VoicemailPlayerState::_setProgress(qint64 seconds) {
    if (_progress == seconds) return;
    _progress = seconds;
    Q_EMIT changed();
}

// Static, with the id by value, because the request may outlast the object. The message is
// compared again after the wait, as setMessage() may have replaced it.
QCoro::Task<> VoicemailPlayerState::_markListened(QPointer<VoicemailPlayerState> self, QString msgid) {
    auto marking = markVoicemailAsListened(msgid);
    const bool marked = co_await std::move(marking);
    if (!self || !marked || self->_message.msgid != msgid) co_return;
    self->_message.islistened = true;
    Q_EMIT self->listened(msgid);
    Q_EMIT self->changed();
}

} // namespace calvoro

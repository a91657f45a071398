#pragma once

#include "app/models/voicemail/voicemail.h"
#include "base/timer_service.h"
#include "platform/audio_player/audio_player.h"
#include "views/kit/elapsed_time.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace calvoro {

class UserSession;
class VoicemailsManager;

using AudioPlayerFactory = std::function<std::shared_ptr<AudioPlayer>()>;

// What every voice message's player is built from. Each reference outlives the players.
struct VoicemailPlayerServices {
    UserSession& session;
    VoicemailsManager& manager;
    TimerService& timers;
    // One new player per message (MpvAudioPlayer in the program).
    AudioPlayerFactory makePlayer;
    // Whether a call is displayed: nothing plays then.
    std::function<bool()> callInProgress;
    // Shows a message at the bottom of the window.
    std::function<void(const QString&)> showSnackBar;
    // The texts shown ("impossible during a call", "unable to play").
    QString impossibleDuringACallText;
    QString unableToPlayText;
};

// One voice message's playback: streams it from the exchange with the user's bearer
// (straight to the exchange, not through the REST client), counts its seconds once it
// plays, seeks from the slider, and marks it listened when it plays. One at a time: a
// play first stops the other players through `stopOthers`.
class VoicemailPlayerState final : public QObject {
    Q_OBJECT
public:
    // Stops every other player and completes when they have stopped.
    using StopOthers = std::function<QCoro::Task<>(QString exceptMsgid)>;

    VoicemailPlayerState(Voicemail message, VoicemailPlayerServices& services, StopOthers stopOthers,
                         QObject* parent = nullptr);
    ~VoicemailPlayerState() override;

    const Voicemail& message() const { return _message; }
    // The list's fresh copy of the same message.
    void setMessage(const Voicemail& message);
    bool isPlaying() const { return _playing; }
    qint64 progress() const { return _progress; }
    QString progressText() const { return formatElapsedTime(_progress); }
    // The slider's value: the progress, at most the duration.
    qint64 sliderValue() const { return std::min(_progress, _message.duration); }

    // Starts (true) or stops (false) playback.
    QCoro::Task<> handleMedia(bool play);
    // The slider moved to `seconds`: the position only, unless the message plays, then
    // it reloads there and plays on.
    QCoro::Task<> seekTo(qint64 seconds);
    // Stops and frees the player (the message left the list).
    QCoro::Task<> release();

    // The address of the message's audio.
    QString streamUrl() const;

Q_SIGNALS:
    void changed();
    // The exchange marked the message listened; `message()` says so already.
    void listened(const QString& msgid);

private:
    void _onEvent(const AudioPlayer::Event& event);
    void _startTimer();
    void _stopTimer();
    void _tick();
    void _setProgress(qint64 seconds);
    void _fail(const QString& why);
    QList<AudioPlayer::Header> _headers() const;
    static QCoro::Task<> _markListened(QPointer<VoicemailPlayerState> self, QString msgid);

    Voicemail _message;
    VoicemailPlayerServices& _services;
    StopOthers _stopOthers;
    std::shared_ptr<AudioPlayer> _player;
    bool _playing = false;
    bool _markAsked = false;
    qint64 _progress = 0;
    TimerId _timer = kNoTimer;
    // Counts the plays started, so that an older play's late result is dropped.
    int _generation = 0;
};

} // namespace calvoro

#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace calvoro {

namespace sip {
class SipCall;
} // namespace sip

// What the call screen asks of its host. The screen decides when each is called; the
// host decides what it does. An empty one does nothing.
struct CallScreenCallbacks {
    using CallRef = const std::shared_ptr<sip::SipCall>&;
    using MuteCallback = std::function<void(CallRef call, bool audio, bool video)>;
    using CallCallback = std::function<void(CallRef call)>;

    MuteCallback onMuteAudio;
    MuteCallback onUnmuteAudio;
    MuteCallback onMuteVideo;
    MuteCallback onUnmuteVideo;
    CallCallback onHold;
    CallCallback onUnhold;
    std::function<void(bool speakerOn)> onToggleSpeaker;
    std::function<void(CallRef call, const QString& key)> onDtmf;
    CallCallback onHangup;
    std::function<void(const QString& callId)> onAccept;
    std::function<void(const QString& time)> onElapsedTime;
    std::function<void(bool redirectToPhone)> onMinimize;
    CallCallback onResumeCall;
    CallCallback onDisplayCall;
    std::function<void(const QString& number)> onSupervisedTransfer;
};

} // namespace calvoro

#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The system's playback devices and the choice of its default one: what the desktop
// plays on when an application names no device. The call's own output is chosen
// apart, in the WebRTC layer; this makes the rest of the session follow it.
namespace calvoro {

struct AudioEndpoint {
    enum class State {
        Running,   // playing now
        Idle,      // open, playing nothing
        Suspended, // closed until something plays
        Unknown,
    };

    // What the server names the device by (a PulseAudio sink name).
    QString id;
    // The name shown to users (the sink's description); a device label is matched
    // against it.
    QString name;
    // The icon the server suggests ("audio-headset-bluetooth"); may be empty.
    QString iconName;
    State state = State::Unknown;

    bool operator==(const AudioEndpoint&) const = default;
};

class AudioEndpoints {
public:
    // The endpoints, in the server's order (the oldest first), or none with the
    // error when the server could not be asked.
    using ListCallback =
        std::function<void(const std::optional<std::vector<AudioEndpoint>>& endpoints, const QString& error)>;
    // None, or what went wrong.
    using DoneCallback = std::function<void(const std::optional<QString>& error)>;

    virtual ~AudioEndpoints() = default;

    // Every callback runs later on the main thread, never inside the call, and never
    // after the object is gone.
    virtual void listOutputs(ListCallback done) = 0;
    // Makes the endpoint with this id the default for playback; an unknown id fails.
    virtual void setDefaultOutput(const QString& id, DoneCallback done) = 0;
};

} // namespace calvoro

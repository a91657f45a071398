#pragma once

#include <QString>

#include <functional>
#include <vector>

// The computer's audio devices as the WebRTC layer sees them, shaped like the
// browser's navigator.mediaDevices: a list of device descriptions and a
// notification when that list changes (a headset plugged in, a default moved).
// Nothing of GStreamer shows here; src/platform/webrtc/ implements it.
namespace calvoro::sip {

// The two kinds this layer lists.
inline constexpr char kAudioInputKind[] = "audioinput";
inline constexpr char kAudioOutputKind[] = "audiooutput";

struct MediaDeviceInfo {
    // What a capture constraint or an output choice names the device by; stable
    // while the device exists.
    QString deviceId;
    // Devices of one physical device (the microphone and the speaker of a headset)
    // share it; opaque, empty when nothing is known.
    QString groupId;
    // kAudioInputKind or kAudioOutputKind.
    QString kind;
    // The name shown to the user; may be empty.
    QString label;
    // The system's default input or output at the time of the listing.
    bool isDefault = false;
    // How the device is attached, as the sound server names it ("usb", "pci",
    // "bluetooth", ...); empty when it does not say (virtual devices).
    QString bus = {};

    bool operator==(const MediaDeviceInfo&) const = default;
};

class MediaDevices {
public:
    using DeviceChangeHandler = std::function<void()>;

    virtual ~MediaDevices() = default;

    // The current inputs and outputs, inputs first. Answers from what is already
    // known, so it never waits on the sound system; an empty list when there is no
    // sound system.
    virtual std::vector<MediaDeviceInfo> enumerateDevices() const = 0;

    // Called on the main thread, after the fact, whenever the list that
    // enumerateDevices() gives has changed (a device came or went, a label or the
    // default changed). One handler; setting another replaces it, an empty one
    // removes it. The handler may destroy this object.
    virtual void setOnDeviceChange(DeviceChangeHandler handler) = 0;
};

} // namespace calvoro::sip

/*
 * Picks the audio devices used by calls, applies them and remembers them. loadDevices takes the
 * platform's list, fills whichever selection is empty and starts the matching select method
 * without waiting for it. A select method sets its field first, then switches the call's
 * microphone or the audio route, may bring in a partner device for the other direction, and only
 * then stores the choice, so a failed switch keeps the earlier stored one. The coroutines
 * interleave on the shared selection fields; those that suspend hold a QPointer to the manager and
 * test it before they touch members again.
 */
#include "app/managers/devices/devices_manager.h"

#include "app/managers/devices/device_extension.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/utils/callback_awaiter.h"
#include "base/log.h"
#include "platform/audio_endpoints/audio_endpoints.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace calvoro {

using sip::MediaDeviceInfo;

namespace {

using Test = bool (*)(const MediaDeviceInfo&);

// List order decides between several matches. The result is a copy, so it stays valid when
// loadDevices replaces the list.
std::optional<MediaDeviceInfo> firstOf(const std::vector<MediaDeviceInfo>& devices, Test test) {
    for (const MediaDeviceInfo& device : devices)
        if (test(device)) return device;
    return std::nullopt;
}

// Returns copies, so a coroutine can keep the result across a suspension while _devices is
// replaced.
std::vector<MediaDeviceInfo> ofKind(const std::vector<MediaDeviceInfo>& devices, const char* kind) {
    std::vector<MediaDeviceInfo> out;
    for (const MediaDeviceInfo& device : devices)
        if (device.kind == QLatin1String(kind)) out.push_back(device);
    return out;
}

QString describeDevices(const std::vector<MediaDeviceInfo>& devices) {
    QStringList lines;
    for (const MediaDeviceInfo& device : devices)
        lines << QStringLiteral("device groupId : ") + device.groupId + QStringLiteral(" , device label : ") +
                     device.label + QStringLiteral(" , device kind ") + device.kind +
                     QStringLiteral(" , device deviceId ") + device.deviceId;
    return lines.join(QLatin1Char('\n'));
}

QString settingsOf(const sip::MediaStreamTrack& track) {
    return QStringLiteral("{deviceId: %1, label: %2, kind: %3, enabled: %4}")
        .arg(track.deviceId(), track.label(), track.kind(),
             track.enabled() ? QStringLiteral("true") : QStringLiteral("false"));
}

// The first sender of the connection that sends audio; none once the connection is
// closed (an ended call still displayed has no microphone to move).
std::shared_ptr<sip::RTCRtpSender> audioSenderOf(const sip::RTCPeerConnectionPtr& connection) {
    if (!connection || connection->signalingState() == sip::SignalingState::Closed) return nullptr;
    for (const auto& sender : connection->getSenders()) {
        // A null sender or one without a track is passed over, so a returned sender has an audio
        // track and _moveDisplayedCallTo can read that track's state without a null test.
        const sip::MediaStreamTrackPtr track = sender ? sender->track() : nullptr;
        if (track && track->kind() == QLatin1String("audio")) return sender;
    }
    return nullptr;
}

void warn(const QString& message) {
    Log::warning(logcat::media(), message);
}

// Runs a selection without waiting for it: the task completes by itself.
void startDetached(QCoro::Task<>&& task) {
    // QCoro tasks start eagerly, so the coroutine has already run to its first suspension here.
    // Dropping the Task gives up the result, not the coroutine, which runs on to its end. Nobody
    // is left to receive an exception, so the coroutines passed in catch and log their own.
    QCoro::Task<> running = std::move(task);
}

} // namespace

DevicesManager::DevicesManager(DevicesPlatform platform, SecureStorageManager& storage,
                               DisplayedCallMedia displayedCall, QObject* parent)
    : QObject(parent), _platform(platform), _storage(storage), _displayedCall(std::move(displayedCall)) {
    // Runs inside the constructor up to the first suspension. When nothing is listed it even
    // finishes here, and its `changed` goes out before anyone can connect.
    startDetached(loadDevices());
}

DevicesManager::~DevicesManager() = default;

std::vector<MediaDeviceInfo> DevicesManager::audioInputs() const {
    return ofKind(_devices, sip::kAudioInputKind);
}

std::vector<MediaDeviceInfo> DevicesManager::audioOutputs() const {
    return ofKind(_devices, sip::kAudioOutputKind);
}

sip::AudioTrackConstraints DevicesManager::captureConstraints() const {
    sip::AudioTrackConstraints audio;
    // Reads the selection as it stands, even while selectAudioInput is still busy applying or
    // storing it.
    if (_selectedInput) audio.deviceId = _selectedInput->deviceId;
    return audio;
}

std::optional<MediaDeviceInfo> DevicesManager::_chooseInput(const std::optional<QString>& stored) const {
    const std::vector<MediaDeviceInfo> inputs = audioInputs();
    // The remembered device wins over the order of preference, wherever it sits in the list.
    if (stored)
        for (const MediaDeviceInfo& input : inputs)
            if (input.deviceId == *stored || input.label == *stored) return input;
    // Each test scans the whole list before the next one is tried. With a plain microphone first
    // and a Bluetooth input second, the Bluetooth one is taken. The first input of the list is the
    // last resort, so only an empty list gives nothing.
    for (Test test :
         {&DeviceExtension::isBluetooth, &DeviceExtension::isHeadset, &DeviceExtension::isMicrophone})
        if (auto found = firstOf(inputs, test)) return found;
    if (!inputs.empty()) return inputs.front();
    return std::nullopt;
}

std::optional<MediaDeviceInfo> DevicesManager::_chooseOutput(const std::optional<QString>& stored) const {
    const std::vector<MediaDeviceInfo> outputs = audioOutputs();
    // The stored value can be a label, because selectAudioOutput stores the label of an output
    // whose id is empty.
    if (stored) {
        bool storedIsThere = false;
        for (const MediaDeviceInfo& output : outputs)
            if ((output.deviceId == *stored || output.label == *stored) &&
                !DeviceExtension::isSpeaker(output))
                storedIsThere = true;
        if (storedIsThere)
            for (const MediaDeviceInfo& output : outputs)
                if (output.deviceId == *stored ||
                    (output.label == *stored && !DeviceExtension::isSpeaker(output)))
                    return output;
    }
    // Speakers are missing from this order on purpose of the fallback below: an output that passes
    // none of these tests is taken only when no other output passes one, and then by its place at
    // the front of the list.
    for (Test test :
         {&DeviceExtension::isBluetooth, &DeviceExtension::isEarpiece, &DeviceExtension::isHeadset})
        if (auto found = firstOf(outputs, test)) return found;
    if (!outputs.empty()) return outputs.front();
    return std::nullopt;
}

QCoro::Task<> DevicesManager::loadDevices() {
    QPointer<DevicesManager> self(this);
    try {
        std::vector<MediaDeviceInfo> listed;
        if (_platform.mediaDevices) listed = _platform.mediaDevices->enumerateDevices();
        // An equal count skips the replacement and both log lines, so frequent runs stay quiet.
        // Without a platform part the list is empty and counts as 0.
        if (listed.size() != _devices.size()) {
            Log::debug(logcat::media(),
                       QStringLiteral("Devices array length : ") + QString::number(listed.size()));
            Log::debug(logcat::media(), QStringLiteral("Devices : ") + describeDevices(listed));
            _devices = std::move(listed);
        }

        // Nothing to choose from needs no stored choice.
        if (!_selectedInput && !audioInputs().empty()) {
            // The read can suspend, and the list may be replaced meanwhile. _chooseInput therefore
            // builds its inputs afterwards, from the list as it is then.
            const std::optional<QString> stored = co_await _storage.read(storage_keys::kLatestInputDevice);
            if (!self) co_return;
            // Another run or a selection may have chosen meanwhile.
            if (!_selectedInput) {
                if (std::optional<MediaDeviceInfo> chosen = _chooseInput(stored)) {
                    _selectedInput = chosen;
                    // The second argument decides about coupling. With "a" stored and the device
                    // "a" found, it is false and the output is left to its own stored choice. With
                    // nothing stored, or another device chosen, the comparison is true and a
                    // matching output is coupled.
                    startDetached(selectAudioInput(*chosen, chosen->deviceId != stored));
                }
            }
        }
        // The input selection started above may already have coupled an output if it got that far
        // without suspending; the stored output is then not read at all.
        if (!_selectedOutput && !audioOutputs().empty()) {
            const std::optional<QString> stored = co_await _storage.read(storage_keys::kLatestOutputDevice);
            if (!self) co_return;
            if (!_selectedOutput) {
                if (std::optional<MediaDeviceInfo> chosen = _chooseOutput(stored)) {
                    _selectedOutput = chosen;
                    // Same rule as for the input. An output remembered by label because it has no
                    // id comes back with an empty id, which differs from the stored label, so it
                    // counts as an automatic change.
                    startDetached(selectAudioOutput(*chosen, chosen->deviceId != stored));
                }
            }
        }
        // Does not wait for the selections started above; each of them emits again when it
        // completes.
        Q_EMIT changed();
    } catch (const std::exception& error) {
        warn(QStringLiteral("loading the audio devices failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        warn(QStringLiteral("loading the audio devices failed"));
    }
}

QCoro::Task<> DevicesManager::selectAudioInput(MediaDeviceInfo device, bool isAutomaticChange) {
    QPointer<DevicesManager> self(this);
    // Set before the first suspension, so a loadDevices run that wakes up later finds a choice and
    // leaves it alone.
    _selectedInput = device;
    // Without an id there is nothing to open or to store: only the field changes, with no coupling
    // and no signal.
    if (device.deviceId.isEmpty()) co_return;
    try {
        // Comes before coupling and storing, so a microphone that cannot be opened neither drags
        // an output along nor is remembered. The reason for a false result has been logged
        // already.
        const bool moved = co_await _moveDisplayedCallTo(device);
        if (!self || !moved) co_return;

        if (isAutomaticChange) {
            const std::vector<MediaDeviceInfo> outputs = audioOutputs();
            // The first class that fits decides, with no second try: a microphone without an
            // earpiece output leaves the output as it is, even if a headset output is listed.
            std::optional<MediaDeviceInfo> coupled;
            if (DeviceExtension::isMicrophone(device))
                coupled = firstOf(outputs, &DeviceExtension::isEarpiece);
            else if (DeviceExtension::isBluetooth(device))
                coupled = firstOf(outputs, &DeviceExtension::isBluetooth);
            else if (DeviceExtension::isHeadset(device))
                coupled = firstOf(outputs, &DeviceExtension::isHeadset);
            if (coupled) {
                // False keeps the output from coupling an input in turn; with true the two methods
                // could go on calling each other. A failure in there is logged there, so the input
                // is still stored below.
                co_await selectAudioOutput(*coupled, false);
                if (!self) co_return;
            }
        }

        co_await _storage.write(storage_keys::kLatestInputDevice, device.deviceId);
        if (!self) co_return;
        Q_EMIT changed();
    } catch (const std::exception& error) {
        warn(QStringLiteral("selecting the audio input failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        warn(QStringLiteral("selecting the audio input failed"));
    }
}

QCoro::Task<bool> DevicesManager::_moveDisplayedCallTo(MediaDeviceInfo device) {
    QPointer<DevicesManager> self(this);
    // Nothing to move counts as success, so the caller goes on to store the choice.
    if (!_displayedCall || !audioSenderOf(_displayedCall())) co_return true;
    if (!_platform.userMedia) {
        warn(QStringLiteral("no microphone capture: the call keeps its microphone"));
        co_return false;
    }

    sip::UserMedia& userMedia = *_platform.userMedia;
    sip::MediaStreamConstraints constraints;
    constraints.audio = sip::AudioTrackConstraints{};
    constraints.audio->deviceId = device.deviceId;
    CallbackAwaiter<const sip::MediaStreamPtr&, const std::optional<sip::MediaError>&> captured(
        [&userMedia, constraints](auto resolve) { userMedia.getUserMedia(constraints, resolve); });
    auto [stream, captureError] = co_await captured;
    // A stream without audio tracks is treated like no stream. Of several tracks the first is
    // used.
    const sip::MediaStreamTrackPtr track =
        stream && !stream->getAudioTracks().empty() ? stream->getAudioTracks().front() : nullptr;
    // Tested before any member is read. The new track is known only to this coroutine, so it must
    // be stopped here or the microphone would stay open with no one using it.
    if (!self) {
        if (track) track->stop();
        co_return false;
    }
    if (!track) {
        warn(QStringLiteral("the microphone %1 could not be opened: %2")
                 .arg(device.deviceId,
                      captureError ? captureError->toString() : QStringLiteral("no audio track")));
        co_return false;
    }
    Log::debug(logcat::media(), QStringLiteral("track.settings ") + settingsOf(*track));

    // The call may have ended or another been displayed while the capture opened.
    const sip::RTCPeerConnectionPtr connection = _displayedCall ? _displayedCall() : nullptr;
    // Looked up again rather than kept from the start, so the capture goes to the call displayed
    // now.
    const std::shared_ptr<sip::RTCRtpSender> sender = audioSenderOf(connection);
    // The device did open, so the result is true and the choice is stored although no call takes
    // the track.
    if (!sender) {
        track->stop();
        co_return true;
    }
    // Kept before the replacement, after which the sender holds the new track. The old one is
    // still needed for its enabled state, to find it in the local streams and to stop it.
    const sip::MediaStreamTrackPtr old = sender->track();
    // A muted or held call stays silent on its new microphone.
    track->setEnabled(old->enabled());
    CallbackAwaiter<const std::optional<sip::MediaError>&> replaced(
        [sender, track](auto resolve) { sender->replaceTrack(track, resolve); });
    auto [replaceError] = co_await replaced;
    if (replaceError) {
        // The sender keeps its old track, which is still running, so only the new capture is given
        // up.
        track->stop();
        if (self)
            warn(QStringLiteral("the call's microphone could not be replaced: ") + replaceError->toString());
        co_return false;
    }
    // The session mutes and holds through its local stream's tracks: the new track
    // takes the old one's place there.
    for (const sip::MediaStreamPtr& local : connection->getLocalStreams()) {
        const auto& tracks = local->getTracks();
        // Streams that do not hold the old track are left untouched.
        if (std::find(tracks.begin(), tracks.end(), old) == tracks.end()) continue;
        local->removeTrack(old);
        local->addTrack(track);
    }
    // Stopped last: any earlier, a failed replacement would leave the call with a dead microphone.
    old->stop();
    co_return bool(self);
}

QCoro::Task<> DevicesManager::selectAudioOutput(MediaDeviceInfo device, bool isAutomaticChange) {
    QPointer<DevicesManager> self(this);
    // Stays set even if the routing below fails; that failure only prevents coupling, storing and
    // the signal.
    _selectedOutput = device;
    try {
        // Unlike an input, an output without an id still goes on: routing is skipped, but it is
        // coupled, stored by its label and made the default.
        if (!device.deviceId.isEmpty() && _platform.userMedia) {
            sip::UserMedia& userMedia = *_platform.userMedia;
            const QString id = device.deviceId;
            CallbackAwaiter<const std::optional<sip::MediaError>&> routed(
                [&userMedia, id](auto resolve) { userMedia.selectAudioOutput(id, resolve); });
            auto [routeError] = co_await routed;
            if (!self) co_return;
            if (routeError) {
                warn(QStringLiteral("the call audio could not be routed to %1: %2")
                         .arg(device.deviceId, routeError->toString()));
                co_return;
            }
        }

        if (isAutomaticChange) {
            const std::vector<MediaDeviceInfo> inputs = audioInputs();
            // Earpiece and speaker both pair with a microphone, Bluetooth with Bluetooth, headset
            // with headset. An earpiece with an empty groupId skips the first branch and is judged
            // by the remaining tests.
            std::optional<MediaDeviceInfo> coupled;
            if (!device.groupId.isEmpty() && DeviceExtension::isEarpiece(device))
                coupled = firstOf(inputs, &DeviceExtension::isMicrophone);
            else if (DeviceExtension::isBluetooth(device))
                coupled = firstOf(inputs, &DeviceExtension::isBluetooth);
            else if (DeviceExtension::isSpeaker(device))
                coupled = firstOf(inputs, &DeviceExtension::isMicrophone);
            else if (DeviceExtension::isHeadset(device))
                coupled = firstOf(inputs, &DeviceExtension::isHeadset);
            if (coupled) {
                // Also moves the displayed call to that microphone. False again ends the coupling
                // after one step.
                co_await selectAudioInput(*coupled, false);
                if (!self) co_return;
            }
        }

        // A speaker is what every machine has: it is chosen again by the order of
        // preference, never remembered.
        if (!DeviceExtension::isSpeaker(device)) {
            co_await _storage.write(storage_keys::kLatestOutputDevice,
                                    device.deviceId.isEmpty() ? device.label : device.deviceId);
            if (!self) co_return;
        }

        // Last, because it throws when the system refuses the new default. The catch below logs
        // that; the choice is stored by then, but `changed` is not emitted.
        co_await _makeDefaultOutput(device.label);
        if (!self) co_return;
        Q_EMIT changed();
    } catch (const std::exception& error) {
        warn(QStringLiteral("selecting the audio output failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        warn(QStringLiteral("selecting the audio output failed"));
    }
}

// The rest of the session plays where the calls play: the first system output of
// that name becomes the default. Outputs that cannot be listed count as none.
QCoro::Task<> DevicesManager::_makeDefaultOutput(QString label) {
    // An empty label would match an output that has no name.
    if (!_platform.endpoints || label.isEmpty()) co_return;
    AudioEndpoints& endpoints = *_platform.endpoints;
    QPointer<DevicesManager> self(this);
    CallbackAwaiter<const std::optional<std::vector<AudioEndpoint>>&, const QString&> listed(
        [&endpoints](auto resolve) { endpoints.listOutputs(resolve); });
    auto [outputs, listError] = co_await listed;
    if (!self) co_return;
    if (!outputs) {
        Log::debug(logcat::media(), QStringLiteral("the system's outputs could not be listed: ") + listError);
        co_return;
    }
    for (const AudioEndpoint& output : *outputs) {
        // Names are compared exactly. If none matches, the loop runs out and the default stays
        // without a log line.
        if (output.name != label) continue;
        const QString id = output.id;
        CallbackAwaiter<const std::optional<QString>&> made(
            [&endpoints, id](auto resolve) { endpoints.setDefaultOutput(id, resolve); });
        auto [defaultError] = co_await made;
        if (defaultError)
            throw std::runtime_error(("the default output stays: " + *defaultError).toStdString());
        co_return;
    }
}

QCoro::Task<> DevicesManager::handleSpeaker(bool on) {
    const std::vector<MediaDeviceInfo> outputs = audioOutputs();
    std::optional<MediaDeviceInfo> chosen;
    if (on)
        chosen = firstOf(outputs, &DeviceExtension::isSpeaker);
    else if (!(chosen = firstOf(outputs, &DeviceExtension::isBluetooth)))
        chosen = firstOf(outputs, &DeviceExtension::isEarpiece);
    // The default argument makes this an automatic change, so an input is coupled too: switching
    // to the speaker brings in the first microphone. With no fitting output the selection stays.
    if (chosen) startDetached(selectAudioOutput(*chosen));
    // The selection already shows the new output, since selectAudioOutput sets it before it
    // suspends, while the routing may still be under way.
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> DevicesManager::cleanCallSession() {
    Q_EMIT changed();
    // Makes the function a coroutine; the signal has gone out before the caller gets the task.
    co_return;
}

} // namespace calvoro

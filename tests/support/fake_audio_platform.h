#pragma once

#include "base/timer_service.h"
#include "platform/audio_endpoints/audio_endpoints.h"
#include "sip/media/media_devices.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// Doubles of the sound system as the devices manager sees it: the device list the
// WebRTC layer gives, and the system's outputs with their default. With
// FakeUserMedia (fake_peer_connection.h) they make a media platform on any
// TimerService; answers come on a later turn (a 0 ms timer), as the real ones do.
namespace calvoro::testing {

class FakeMediaDevices final : public sip::MediaDevices {
public:
    std::vector<sip::MediaDeviceInfo> enumerateDevices() const override {
        ++enumerations;
        return devices;
    }
    void setOnDeviceChange(DeviceChangeHandler handler) override { onChange = std::move(handler); }

    std::vector<sip::MediaDeviceInfo> devices;
    DeviceChangeHandler onChange;
    mutable int enumerations = 0;
};

class FakeAudioEndpoints final : public AudioEndpoints {
public:
    explicit FakeAudioEndpoints(TimerService& timers) : _timers(timers) {}

    void listOutputs(ListCallback done) override {
        calls << QStringLiteral("list");
        std::weak_ptr<int> life = _life;
        _timers.setTimeout(0, [this, life, done] {
            if (life.expired()) return;
            if (failListing) return done(std::nullopt, QStringLiteral("scripted failure"));
            done(outputs, {});
        });
    }
    void setDefaultOutput(const QString& id, DoneCallback done) override {
        calls << QStringLiteral("default ") + id;
        std::weak_ptr<int> life = _life;
        _timers.setTimeout(0, [this, life, id, done] {
            if (life.expired()) return;
            if (failDefault) return done(QStringLiteral("scripted failure"));
            defaultOutput = id;
            done(std::nullopt);
        });
    }

    // What the system has; scripting.
    std::vector<AudioEndpoint> outputs;
    bool failListing = false;
    bool failDefault = false;
    // What happened: "list", "default <id>"; the default made.
    QStringList calls;
    QString defaultOutput;

private:
    TimerService& _timers;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

} // namespace calvoro::testing

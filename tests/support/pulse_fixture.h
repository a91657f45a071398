#pragma once

#include "support/service_process.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace calvoro::testing {

// A PulseAudio of the test's own, with no sound card: null sinks (speakers that
// play into nothing, each with a monitor source that records what it plays) and
// virtual sources on them (microphones that hear what a sink plays).
//
// Everything lives in a temporary folder of its own (HOME, XDG_RUNTIME_DIR, the
// socket and the daemon's log), so parallel runs never meet, and no user's or
// machine's sound server is touched. The daemon runs in the foreground and is
// stopped by its pid. While it runs, this process's PULSE_SERVER, PULSE_RUNTIME_PATH
// and PULSE_COOKIE point at it, so every PulseAudio client of the test (GStreamer's
// pulse elements, the device list) uses it; the destructor stops the daemon and
// puts the earlier values back. One fixture at a time per process.
class PulseFixture {
public:
    struct NullSink {
        QString name;        // the sink's name, its id for pulsesink
        QString description; // its label
        QString bus = {};    // its "device.bus" ("bluetooth", "usb"), none when empty
    };
    struct VirtualSource {
        QString name;        // the source's name, its id for pulsesrc
        QString description; // its label
        QString master;      // the source it takes its sound from, e.g. "spk.monitor"
    };
    struct SinkInput {
        int index = -1;
        QString sink; // the name of the sink it plays on
    };

    // The layout the media tests use: the sinks "spk" (TestSpeaker, the default) and
    // "spk2" (TestHeadset), and the source "mic" (TestMicrophone, the default), which
    // hears what "spk" plays.
    PulseFixture();
    ~PulseFixture();
    PulseFixture(const PulseFixture&) = delete;
    PulseFixture& operator=(const PulseFixture&) = delete;

    // Before start(): another layout. The first sink and the first virtual source
    // become the defaults (without a virtual source, PulseAudio picks a monitor). Names, descriptions,
    // buses and masters must be plain texts (letters, digits, '.', '_', '-').
    void setLayout(const QList<NullSink>& sinks, const QList<VirtualSource>& sources);

    // Starts the daemon, waits until it answers and points this process at it.
    // False, with error() set, when it did not come up.
    bool start();
    // Stops it by pid and waits until it has gone (the environment stays pointed at
    // the stopped server, so no client falls back to another one).
    bool stop();
    bool isRunning() const { return _process.isRunning(); }

    const QString& error() const { return _error; }
    // "unix:<folder>/native"
    QString serverAddress() const;

    // Changes at run time, as a user plugging a device in would make them (through
    // pactl). Each waits for pactl's answer; a failure sets error().
    // A new null sink; the module's index, to unload it with.
    std::optional<int> loadNullSink(const QString& name, const QString& description);
    bool unloadModule(int index);
    bool setDefaultSink(const QString& name);
    bool setDefaultSource(const QString& name);
    // The playback streams now open, each with the sink it plays on; nullopt on failure.
    std::optional<QList<SinkInput>> sinkInputs();

    // Runs pactl against this server with `arguments` (never through a shell); its
    // standard output, or nullopt (error() set) when it failed.
    std::optional<QByteArray> pactl(const QStringList& arguments);

    QString log() const { return _process.log(); }
    QString logTail(int lines = 40) const { return _process.logTail(lines); }
    qint64 pid() const { return _process.pid(); }

private:
    struct SavedVariable {
        QByteArray name;
        bool wasSet = false;
        QByteArray value;
    };

    bool prepare();
    void pointEnvironmentHere();
    void restoreEnvironment();
    QString cookiePath() const;
    QString runtimePath() const;

    std::unique_ptr<QTemporaryDir> _dir;
    ServiceProcess _process;
    QList<NullSink> _sinks;
    QList<VirtualSource> _sources;
    QList<SavedVariable> _savedEnvironment;
    bool _environmentPointed = false;
    QString _error;
};

} // namespace calvoro::testing

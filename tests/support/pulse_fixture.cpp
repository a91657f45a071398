/*
 * Runs a private PulseAudio daemon, steers it through pactl and points this process's environment
 * at it. start() checks the layout, has prepare() make the folder, launches the daemon with its
 * modules as arguments, polls it until it answers, sets the defaults and changes the environment
 * last. The socket, runtime and cookie paths all derive from _dir, so the daemon, pactl and the
 * test's own clients agree on them. The folder outlives stop(), so a later start() serves the same
 * address.
 */
#include "support/pulse_fixture.h"

#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace calvoro::testing {

namespace {

// Only such texts go into module arguments, which PulseAudio splits on blanks and
// quotes: nothing a test passes can add an argument of its own.
bool isPlainPulseText(const QString& text) {
    // At least one character is required, so an empty text is refused; start() therefore tests the
    // optional bus separately.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return plain.match(text).hasMatch();
}

// The folder goes into module arguments as well; the socket path must also stay
// below the 108 bytes of a unix socket address.
bool isPlainPath(const QString& path) {
    // Paths of up to 89 characters pass, all of them ASCII, so characters equal bytes. With
    // "/native" added the socket path has at most 89 + 7 = 96 bytes, below the limit of 108.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._/-]+$"));
    return plain.match(path).hasMatch() && path.size() < 90;
}

// The variables saved and later restored. The list must name each variable that
// pointEnvironmentHere() sets, or that one would stay changed after the fixture is gone.
const char* const kVariables[] = {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_COOKIE"};

} // namespace

// The microphone's master is the monitor that comes with the sink "spk", so a layout without that
// sink needs another master.
PulseFixture::PulseFixture()
    : _sinks({{QStringLiteral("spk"), QStringLiteral("TestSpeaker")},
              {QStringLiteral("spk2"), QStringLiteral("TestHeadset")}}),
      _sources({{QStringLiteral("mic"), QStringLiteral("TestMicrophone"), QStringLiteral("spk.monitor")}}) {}

PulseFixture::~PulseFixture() {
    // The daemon is stopped before the environment goes back; the folder is removed after both,
    // when the members are destroyed.
    stop();
    restoreEnvironment();
}

// Only stores the lists. start() checks them and builds the daemon's arguments from them, so a
// running daemon does not change.
void PulseFixture::setLayout(const QList<NullSink>& sinks, const QList<VirtualSource>& sources) {
    _sinks = sinks;
    _sources = sources;
}

// Empty until prepare() has made the folder. runtimePath() and cookiePath() use the folder without
// this test, so they may be called only after prepare() has succeeded.
QString PulseFixture::serverAddress() const {
    return _dir ? QStringLiteral("unix:") + QDir(_dir->path()).filePath(QStringLiteral("native")) : QString();
}

QString PulseFixture::runtimePath() const {
    return QDir(_dir->path()).filePath(QStringLiteral("runtime"));
}

QString PulseFixture::cookiePath() const {
    // Where the daemon, with its HOME in the folder, keeps the cookie it made.
    return QDir(_dir->path()).filePath(QStringLiteral("home/.config/pulse/cookie"));
}

bool PulseFixture::prepare() {
    if (_dir) return true;
    // Built in a local variable and moved to _dir only once complete: a failure on the way removes
    // the folder again and leaves _dir null, so the next start() tries afresh.
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/calvoro-pulse-XXXXXX"));
    if (!dir->isValid()) {
        _error = QStringLiteral("no temporary folder: ") + dir->errorString();
        return false;
    }
    if (!isPlainPath(dir->path())) {
        _error = QStringLiteral("the temporary folder's path cannot go into PulseAudio's arguments: ") +
                 dir->path();
        return false;
    }
    const QDir root(dir->path());
    // mkpath() leaves the access rights to the umask, so they are narrowed to the owner in a step
    // of their own.
    for (const char* sub : {"home", "xdg", "runtime"}) {
        if (!root.mkpath(QLatin1String(sub)) ||
            !QFile::setPermissions(root.filePath(QLatin1String(sub)),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            _error = QStringLiteral("cannot make ") + root.filePath(QLatin1String(sub));
            return false;
        }
    }
    _dir = std::move(dir);
    return true;
}

bool PulseFixture::start() {
    _error.clear();
    // A layout set while the daemon runs takes effect only after stop() and another start().
    if (isRunning()) return true;
    if (_sinks.isEmpty()) {
        _error = QStringLiteral("a layout needs a sink");
        return false;
    }
    // The texts are checked before anything is created or launched. An empty bus is allowed, since
    // the property is then left out.
    for (const NullSink& sink : _sinks)
        if (!isPlainPulseText(sink.name) || !isPlainPulseText(sink.description) ||
            (!sink.bus.isEmpty() && !isPlainPulseText(sink.bus))) {
            _error = QStringLiteral("sink names and descriptions must be plain texts");
            return false;
        }
    for (const VirtualSource& source : _sources)
        if (!isPlainPulseText(source.name) || !isPlainPulseText(source.description) ||
            !isPlainPulseText(source.master)) {
            _error = QStringLiteral("source names, descriptions and masters must be plain texts");
            return false;
        }
    if (!prepare()) return false;

    const QDir root(_dir->path());
    // Must be the same path that serverAddress() gives, as clients connect through that.
    const QString socketPath = root.filePath(QStringLiteral("native"));
    // env sets the daemon's own environment without a shell; it then runs in env's
    // place, under the same pid.
    QStringList args;
    // PULSE_SERVER may come from the user's session or from an earlier start(), which leaves it
    // set. An inherited XDG_CONFIG_HOME would move the daemon's configuration folder out of HOME,
    // and the cookie would not be where cookiePath() looks.
    args << QStringLiteral("-u") << QStringLiteral("PULSE_SERVER") << QStringLiteral("-u")
         << QStringLiteral("XDG_CONFIG_HOME");
    args << QStringLiteral("HOME=") + root.filePath(QStringLiteral("home"))
         << QStringLiteral("XDG_RUNTIME_DIR=") + root.filePath(QStringLiteral("xdg"))
         << QStringLiteral("PULSE_RUNTIME_PATH=") + runtimePath();
    // In the foreground the daemon keeps the pid that _process knows. The idle time of -1 keeps it
    // from ending by itself while no client is connected.
    args << QStringLiteral("pulseaudio") << QStringLiteral("--daemonize=no")
         << QStringLiteral("--exit-idle-time=-1") << QStringLiteral("--log-target=stderr");
    // A loaded machine must not get it killed for the CPU it takes, nor should it ask
    // for real-time scheduling; it takes the nice value a desktop's server takes
    // (where it may), so the devices keep their pace beside the other tests.
    args << QStringLiteral("--no-cpu-limit=yes") << QStringLiteral("--realtime=no")
         << QStringLiteral("--high-priority=yes");
    // No default script: only the modules below.
    args << QStringLiteral("-n")
         << QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socketPath;
    for (const NullSink& sink : _sinks) {
        // Several properties go in quotes, which the module's argument parser takes
        // as one value.
        const QString bus = sink.bus.isEmpty() ? QString() : QStringLiteral(" device.bus=") + sink.bus;
        // With the name "spk", the description "TestSpeaker" and the bus "usb" this gives
        // sink_name=spk sink_properties='device.description=TestSpeaker device.bus=usb'.
        args << QStringLiteral(
                    "--load=module-null-sink sink_name=%1 sink_properties='device.description=%2%3'")
                    .arg(sink.name, sink.description, bus);
    }
    // The sources come after the sinks because modules load in the order given, and a master such
    // as "spk.monitor" exists only once its sink does.
    for (const VirtualSource& source : _sources)
        args << QStringLiteral("--load=module-virtual-source source_name=%1 master=%2 "
                               "source_properties=device.description=%3")
                    .arg(source.name, source.master, source.description);

    if (!_process.start(QStringLiteral("env"), args, _dir->path(),
                        root.filePath(QStringLiteral("pulse.log")))) {
        _error = QStringLiteral("pulseaudio did not start: ") + _process.errorString();
        return false;
    }
    const bool answered = waitUntil(
        [&] {
            if (!_process.isRunning()) return true; // ended: no use waiting
            // A cheap test that saves launching pactl too early. The socket file alone does not
            // prove that the server answers, so pactl has the last word.
            if (!QFile::exists(socketPath)) return false;
            // Each failed try makes pactl() write to _error. Putting the earlier text back keeps a
            // start that succeeds in the end from leaving a message behind.
            const QString before = _error;
            const bool ok = pactl({QStringLiteral("info")}).has_value();
            _error = before;
            return ok;
        },
        15000);
    // The wait also counts as answered when the daemon has ended, so its state is checked again.
    // The log's tail goes into the message before the process is stopped.
    if (!answered || !_process.isRunning()) {
        _error = QStringLiteral("PulseAudio did not come up:\n") + _process.logTail(30);
        _process.stop();
        return false;
    }
    // PulseAudio's own choice of defaults depends on its priorities; the layout's is
    // explicit.
    if (!setDefaultSink(_sinks.first().name) ||
        (!_sources.isEmpty() && !setDefaultSource(_sources.first().name))) {
        // _error already holds pactl's message. This call has not touched the environment yet, so
        // only the daemon has to be undone.
        _process.stop();
        return false;
    }
    pointEnvironmentHere();
    return true;
}

bool PulseFixture::stop() {
    return _process.stop();
}

void PulseFixture::pointEnvironmentHere() {
    // The old values are saved only the first time. After stop() and a second start() the
    // variables still hold this fixture's own values, and saving those would lose the user's.
    if (!_environmentPointed) {
        _savedEnvironment.clear();
        // qgetenv() gives an empty value both for an unset variable and for one set to nothing, so
        // wasSet records the difference for restoreEnvironment().
        for (const char* name : kVariables)
            _savedEnvironment.append({QByteArray(name), qEnvironmentVariableIsSet(name), qgetenv(name)});
        _environmentPointed = true;
    }
    qputenv("PULSE_SERVER", serverAddress().toUtf8());
    qputenv("PULSE_RUNTIME_PATH", runtimePath().toUtf8());
    qputenv("PULSE_COOKIE", cookiePath().toUtf8());
}

void PulseFixture::restoreEnvironment() {
    if (!_environmentPointed) return;
    for (const SavedVariable& saved : _savedEnvironment) {
        if (saved.wasSet)
            qputenv(saved.name.constData(), saved.value);
        else
            qunsetenv(saved.name.constData());
    }
    // Makes a second call do nothing and lets a later pointEnvironmentHere() save the values
    // afresh.
    _environmentPointed = false;
}

std::optional<QByteArray> PulseFixture::pactl(const QStringList& arguments) {
    if (!_dir) {
        _error = QStringLiteral("PulseAudio was not started");
        return std::nullopt;
    }
    QProcess process;
    // The addresses are set for the child explicitly because start() calls this before the
    // process's own environment points at the daemon.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtimePath());
    environment.insert(QStringLiteral("PULSE_COOKIE"), cookiePath());
    process.setProcessEnvironment(environment);
    process.setProgram(QStringLiteral("pactl"));
    process.setArguments(QStringList{QStringLiteral("--server=") + serverAddress()} + arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // False both when pactl could not be started and when it ran longer than 10 seconds. The kill
    // and the second wait end it before the QProcess object is destroyed.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
        _error = QStringLiteral("pactl %1 did not finish").arg(arguments.join(QLatin1Char(' ')));
        return std::nullopt;
    }
    // The exit code means something only after a normal exit, so a crash is tested first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        _error = QStringLiteral("pactl %1 failed: %2")
                     .arg(arguments.join(QLatin1Char(' ')),
                          QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// The texts go into module arguments here too, so they must pass the same check as the layout's.
std::optional<int> PulseFixture::loadNullSink(const QString& name, const QString& description) {
    if (!isPlainPulseText(name) || !isPlainPulseText(description)) {
        _error = QStringLiteral("sink names and descriptions must be plain texts");
        return std::nullopt;
    }
    const std::optional<QByteArray> out =
        pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
               QStringLiteral("sink_name=") + name,
               QStringLiteral("sink_properties=device.description=") + description});
    if (!out) return std::nullopt;
    bool ok = false;
    // pactl prints the new module's index and a line break: "23\n" is trimmed and read as 23.
    const int index = out->trimmed().toInt(&ok);
    if (!ok) {
        _error = QStringLiteral("pactl gave no module index: ") + QString::fromUtf8(*out);
        return std::nullopt;
    }
    return index;
}

bool PulseFixture::unloadModule(int index) {
    return pactl({QStringLiteral("unload-module"), QString::number(index)}).has_value();
}

bool PulseFixture::setDefaultSink(const QString& name) {
    return pactl({QStringLiteral("set-default-sink"), name}).has_value();
}

bool PulseFixture::setDefaultSource(const QString& name) {
    return pactl({QStringLiteral("set-default-source"), name}).has_value();
}

// Joins two listings by the sink's index: a sink line starting with 1 and "spk" and an input line
// starting with 5 and 1 give {5, "spk"}.
std::optional<QList<PulseFixture::SinkInput>> PulseFixture::sinkInputs() {
    // Short listings are tab-separated: "index<TAB>name..." for sinks and
    // "index<TAB>sink index..." for sink inputs.
    const std::optional<QByteArray> sinks =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
    if (!sinks) return std::nullopt;
    QHash<QString, QString> sinkNames;
    for (const QByteArray& line : sinks->split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 2) sinkNames.insert(QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]));
    }
    const std::optional<QByteArray> inputs =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    if (!inputs) return std::nullopt;
    QList<SinkInput> out;
    for (const QByteArray& line : inputs->split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // The line break at the listing's end leaves an empty last piece, which has one field and
        // is skipped.
        if (fields.size() < 2) continue;
        bool ok = false;
        const int index = fields[0].toInt(&ok);
        if (!ok) continue;
        // A sink missing from the first listing, such as one added between the two calls, gives an
        // empty name; the stream is still reported.
        out.append({index, sinkNames.value(QString::fromUtf8(fields[1]))});
    }
    return out;
}

} // namespace calvoro::testing

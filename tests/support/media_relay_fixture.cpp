/*
 * Runs the two ends of a plain RTP call for tests: rtpengine as the relay and baresip as the
 * phone. Both fixtures pick free ports, launch their program and poll its state until it is ready
 * or dead. The phone is then driven over a TCP control socket: commands go out as netstrings, and
 * readControl sorts what comes back into events and responses, which the waiting methods poll.
 * That works only while waitUntil lets the Qt event loop run, since readControl hangs on the
 * socket's readyRead signal. Afterwards the recorded WAV file is read back as samples whose
 * loudness can be measured.
 */
#include "support/media_relay_fixture.h"

#include "support/free_port.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtEndian>

#include <cmath>

namespace calvoro::testing {

namespace {

// Bounds each wait separately, not a whole start: the phone's start has up to four in a row
// (control port, connection, reginfo answer, registration), so it may take about 60 seconds to
// fail.
constexpr int kStartMs = 15000;
// Media ports per service: a few calls at once, each with RTP and RTCP on both sides.
constexpr int kMediaPorts = 60;

// Replaces the file's content. A short write or an error (-1) differs from the size and gives
// false; empty content writes 0 of 0 bytes and succeeds, which the phone's contacts file relies
// on.
bool writeServiceFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// Only such texts go into baresip's files, so none can change their meaning.
bool isPlainSetting(const QString& text) {
    // The slash is there for codec names such as opus/48000/2. An empty text fails, and so does
    // one with a space, a comma, a semicolon or an @, which separate the parts of an account line.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._/-]+$"));
    return plain.match(text).hasMatch();
}

} // namespace

// ---- rtpengine ------------------------------------------------------------------------

RtpEngineFixture::~RtpEngineFixture() {
    stop();
}

// Meaningful only after a successful start: the port is 0 before the first one, and a restart may
// pick another, so ask again after each.
QString RtpEngineFixture::controlSocket() const {
    return QStringLiteral("udp:127.0.0.1:%1").arg(_controlPort);
}

bool RtpEngineFixture::start() {
    _error.clear();
    if (isRunning()) return true;
    if (!_dir) {
        _dir = std::make_unique<QTemporaryDir>();
        if (!_dir->isValid()) {
            _error = QStringLiteral("no temporary folder");
            return false;
        }
    }
    const QDir dir(_dir->path());
    // A port found free can be taken before rtpengine binds it, hence the new attempt with new
    // ports. Only that failure is retried; another one ends the start with the log's tail. A
    // failed pick (port 0) uses up an attempt too.
    for (int attempt = 0; attempt < 5; ++attempt) {
        _controlPort = pickFreeUdpPort();
        const quint16 media = pickFreeUdpPort(kMediaPorts);
        if (_controlPort == 0 || media == 0) continue;
        // Marks where this attempt's log begins, so that "Startup complete" or "Address already in
        // use" from an earlier run is not taken for this one's.
        const qsizetype logBefore = _process.log().size();
        // No configuration file (not even the system's), no kernel forwarding, no
        // firewall rules: a plain userspace relay of the test's own.
        const QStringList args = {QStringLiteral("--foreground"),
                                  QStringLiteral("--log-stderr"),
                                  QStringLiteral("--config-file=none"),
                                  QStringLiteral("--table=-1"),
                                  QStringLiteral("--interface=127.0.0.1"),
                                  QStringLiteral("--listen-ng=127.0.0.1:%1").arg(_controlPort),
                                  QStringLiteral("--port-min=%1").arg(media),
                                  QStringLiteral("--port-max=%1").arg(media + kMediaPorts - 1),
                                  QStringLiteral("--num-threads=2"),
                                  QStringLiteral("--pidfile=") +
                                      dir.filePath(QStringLiteral("rtpengine.pid")),
                                  QStringLiteral("--log-level=6")};
        if (!_process.start(QStringLiteral("rtpengine"), args, _dir->path(),
                            dir.filePath(QStringLiteral("rtpengine.log")))) {
            _error = QStringLiteral("rtpengine did not start: ") + _process.errorString();
            return false;
        }
        const bool up = waitUntil(
            [&] {
                return !_process.isRunning() ||
                       _process.log().mid(logBefore).contains(QLatin1String("Startup complete"));
            },
            kStartMs);
        // The wait also ends when the process dies, so the process is checked once more.
        if (up && _process.isRunning()) return true;
        const QString runLog = _process.log().mid(logBefore);
        _process.stop();
        if (!runLog.contains(QLatin1String("Address already in use"))) {
            _error = QStringLiteral("rtpengine did not come up:\n") + _process.logTail(30);
            return false;
        }
    }
    _error = QStringLiteral("rtpengine found no free ports");
    return false;
}

bool RtpEngineFixture::stop() {
    return _process.stop();
}

// ---- the desk phone -------------------------------------------------------------------

DeskPhoneFixture::~DeskPhoneFixture() {
    stop();
}

QString DeskPhoneFixture::aor() const {
    return QStringLiteral("sip:%1@%2").arg(_options.user, _options.realm);
}

bool DeskPhoneFixture::start(const Options& options) {
    _error.clear();
    // Kept even if the start fails later; aor() is built from it.
    _options = options;
    for (const QString& text : QStringList{options.user, options.password, options.realm} + options.codecs)
        if (!isPlainSetting(text)) {
            _error = QStringLiteral("the phone's settings must be plain texts");
            return false;
        }
    // Each start gets a new folder. Replacing the pointer deletes the former one, recordings
    // included, so read those first.
    _dir = std::make_unique<QTemporaryDir>();
    if (!_dir->isValid()) {
        _error = QStringLiteral("no temporary folder");
        return false;
    }
    const QDir dir(_dir->path());
    const quint16 sipPort = pickFreeTcpPort();
    const quint16 controlPort = pickFreeTcpPort();
    const quint16 media = pickFreeUdpPort(kMediaPorts);
    if (sipPort == 0 || controlPort == 0 || media == 0 || sipPort == controlPort) {
        _error = QStringLiteral("no free ports for the phone");
        return false;
    }
    // The tone at 48 kHz stereo (all the sine source makes), resampled to the codec;
    // what it hears goes to a null output, and the sound-file module records it.
    QByteArray config;
    config += "poll_method epoll\n";
    config += "sip_listen 127.0.0.1:" + QByteArray::number(sipPort) + "\n";
    config += "call_max_calls 2\n";
    config += "audio_source ausine," + QByteArray::number(options.toneHz) + "\n";
    config += "audio_player aubridge,heard\naudio_alert aubridge,alert\n";
    config += "ausrc_srate 48000\nausrc_channels 2\nauplay_srate 48000\nauplay_channels 2\n";
    // The range includes both ends: a first port of 30000 gives 30000-30059, which is 60 ports.
    config +=
        "rtp_ports " + QByteArray::number(media) + "-" + QByteArray::number(media + kMediaPorts - 1) + "\n";
    // A timeout of 0 keeps baresip from ending a call because no RTP arrives.
    config += "rtp_timeout 0\njitter_buffer_delay 1-10\n";
    config += "module_path /usr/lib/baresip/modules\n";
    for (const char* module : {"g711.so", "opus.so", "ausine.so", "aubridge.so", "sndfile.so"})
        config += QByteArray("module ") + module + "\n";
    // The menu brings the commands (dial, hangup...) the control socket runs.
    config += "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n";
    // The same folder name is used where the folder is made below and where recording() looks for
    // files; the three must agree.
    config += "snd_path " + dir.filePath(QStringLiteral("heard")).toUtf8() + "\n";
    config += "ctrl_tcp_listen 127.0.0.1:" + QByteArray::number(controlPort) + "\n";
    QByteArray account = "<sip:" + options.user.toUtf8() + "@" + options.realm.toUtf8() + ";transport=tcp>";
    account += ";auth_user=" + options.user.toUtf8() + ";auth_pass=" + options.password.toUtf8();
    account += ";outbound=\"sip:127.0.0.1:" + QByteArray::number(options.proxyTcpPort) + ";transport=tcp\"";
    account +=
        ";regint=600;answermode=auto;audio_codecs=" + options.codecs.join(QLatin1Char(',')).toUtf8() + "\n";
    if (!dir.mkpath(QStringLiteral("heard")) ||
        !writeServiceFile(dir.filePath(QStringLiteral("config")), config) ||
        !writeServiceFile(dir.filePath(QStringLiteral("accounts")), account) ||
        !writeServiceFile(dir.filePath(QStringLiteral("contacts")), {})) {
        _error = QStringLiteral("cannot write the phone's files");
        return false;
    }
    if (!_process.start(QStringLiteral("baresip"), {QStringLiteral("-f"), _dir->path()}, _dir->path(),
                        dir.filePath(QStringLiteral("baresip.log")))) {
        _error = QStringLiteral("baresip did not start: ") + _process.errorString();
        return false;
    }
    if (!waitUntil([&] { return !_process.isRunning() || isTcpPortListening(controlPort); }, kStartMs) ||
        !_process.isRunning()) {
        _error = QStringLiteral("baresip's control socket did not come up:\n") + _process.logTail(30);
        return false;
    }
    _control = std::make_unique<QTcpSocket>();
    // The lambda holds a bare this. That holds because the fixture cannot be copied and owns the
    // socket, which stop() destroys first.
    QObject::connect(_control.get(), &QTcpSocket::readyRead, [this] { readControl(); });
    _control->connectToHost(QStringLiteral("127.0.0.1"), controlPort);
    if (!waitUntil([&] { return _control->state() == QAbstractSocket::ConnectedState; }, kStartMs)) {
        _error = QStringLiteral("no connection to baresip's control socket");
        return false;
    }
    // The registration may have come before the control connection: ask again.
    if (!heard(QStringLiteral("REGISTER_OK"))) command(QStringLiteral("reginfo"), {});
    // Either sign of success is enough: the event on the control socket, or a "200 OK" in the log.
    if (!waitUntil(
            [&] {
                return heard(QStringLiteral("REGISTER_OK")) ||
                       _process.log().contains(QLatin1String("200 OK")) || !_process.isRunning();
            },
            kStartMs) ||
        !_process.isRunning()) {
        _error = QStringLiteral("the phone did not register:\n") + _process.logTail(30);
        return false;
    }
    return true;
}

bool DeskPhoneFixture::stop() {
    // Without the socket, later commands return false at once. The folder and the events stay, so
    // recording() and heard() still work after a stop.
    if (_control) {
        _control->abort();
        _control.reset();
    }
    // baresip sometimes lets a SIGTERM wait (after a call it hung up itself); the
    // phone keeps nothing worth a graceful end.
    return _process.stop(1000);
}

void DeskPhoneFixture::readControl() {
    _pending += _control->readAll();
    // Netstrings: "<length>:<JSON>,".
    for (;;) {
        // For 7:{"a":1}, the colon is at 1 and the length is 7, so 1 + 1 + 7 + 1 = 10 bytes are
        // needed. With fewer, the bytes wait in _pending for the next readyRead; with more, the
        // loop goes on to the next message.
        const qsizetype colon = _pending.indexOf(':');
        if (colon <= 0) return;
        bool ok = false;
        const qsizetype length = _pending.left(colon).toLongLong(&ok);
        // With an unreadable length there is no telling where the next message starts, so all
        // buffered bytes are dropped.
        if (!ok || length < 0) {
            _pending.clear();
            return;
        }
        if (_pending.size() < colon + 1 + length + 1) return;
        const QByteArray json = _pending.mid(colon + 1, length);
        _pending.remove(0, colon + 1 + length + 1);
        // Broken JSON yields an empty object, which is neither event nor response and is passed
        // over.
        const QJsonObject message = QJsonDocument::fromJson(json).object();
        if (message.value(QStringLiteral("event")).toBool())
            _events.push_back(message.value(QStringLiteral("type")).toString());
        else if (message.value(QStringLiteral("response")).toBool())
            _responses.push_back((message.value(QStringLiteral("ok")).toBool() ? QStringLiteral("ok ")
                                                                               : QStringLiteral("failed ")) +
                                 message.value(QStringLiteral("token")).toString());
    }
}

bool DeskPhoneFixture::command(const QString& name, const QString& params) {
    if (!_control) return false;
    // Tokens are not reused within a fixture, so an old answer cannot match a new command.
    const QString token = QString::number(++_nextToken);
    QJsonObject message{{QStringLiteral("command"), name}, {QStringLiteral("token"), token}};
    if (!params.isEmpty()) message.insert(QStringLiteral("params"), params);
    const QByteArray json = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // The length counts the bytes of the UTF-8 JSON, not its characters.
    _control->write(QByteArray::number(json.size()) + ":" + json + ",");
    const QString ok = QStringLiteral("ok ") + token;
    const QString failed = QStringLiteral("failed ") + token;
    // contains compares whole strings, so "ok 1" does not match "ok 12". No answer in time counts
    // as a failure.
    waitUntil([&] { return _responses.contains(ok) || _responses.contains(failed); }, kStartMs);
    return _responses.contains(ok);
}

// True means that baresip took the command, not that the other side answered; CALL_ESTABLISHED
// among the events tells that.
bool DeskPhoneFixture::dial(const QString& uri) {
    return command(QStringLiteral("dial"), uri);
}

bool DeskPhoneFixture::hangup() {
    return command(QStringLiteral("hangup"), {});
}

DeskPhoneFixture::Recording DeskPhoneFixture::recording() const {
    Recording out;
    if (!_dir) return out;
    const QDir heard(QDir(_dir->path()).filePath(QStringLiteral("heard")));
    // QDir::Time sorts the newest first, so front() is the latest call.
    const QFileInfoList files = heard.entryInfoList({QStringLiteral("*-dec.wav")}, QDir::Files, QDir::Time);
    if (files.isEmpty()) return out;
    QFile f(files.front().filePath());
    if (!f.open(QIODevice::ReadOnly)) return out;
    const QByteArray wav = f.readAll();
    // RIFF chunks: "fmt " gives the format, "data" the samples (its size is written
    // only at the end, so everything after its header counts).
    int channels = 1;
    // Starts after the 12 bytes of "RIFF", size and "WAVE". The bound leaves room for a chunk's
    // 8-byte header.
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
        if (id == "fmt " && at + 8 + 16 <= wav.size()) {
            channels = qFromLittleEndian<quint16>(wav.constData() + at + 10);
            out.rate = int(qFromLittleEndian<quint32>(wav.constData() + at + 12));
        } else if (id == "data") {
            const qsizetype begin = at + 8;
            const auto* samples = reinterpret_cast<const qint16*>(wav.constData() + begin);
            const qsizetype count = (wav.size() - begin) / 2;
            // Keeps the first channel of each frame and drops an incomplete last one: five values
            // in stereo give those at 0 and 2.
            for (qsizetype i = 0; i + channels <= count; i += qMax(channels, 1))
                out.samples.push_back(qFromLittleEndian(samples[i]));
            break;
        }
        // Chunks are padded to an even length: size 5 advances by 8 + 5 + 1 = 14. Widening size
        // first keeps the sum from wrapping at 32 bits.
        at += 8 + qsizetype(size) + (size & 1);
    }
    return out;
}

double DeskPhoneFixture::Recording::level(int fromMs, int toMs) const {
    if (rate == 0) return 0;
    // Milliseconds become sample indexes, clamped to the recording: at 48000 Hz, 500 to 1000 ms is
    // 24000 to 48000. The wide type matters, as 60000 * 48000 exceeds an int.
    const qsizetype begin = qBound<qsizetype>(0, qsizetype(fromMs) * rate / 1000, qsizetype(samples.size()));
    const qsizetype end =
        toMs < 0 ? qsizetype(samples.size())
                 : qBound<qsizetype>(begin, qsizetype(toMs) * rate / 1000, qsizetype(samples.size()));
    if (end <= begin) return 0;
    double sum = 0;
    for (qsizetype i = begin; i < end; ++i)
        sum += double(samples[std::size_t(i)]) * samples[std::size_t(i)];
    // Scaled to full range: a constant 16384 gives 0.5, a full-scale sine about 0.71.
    return std::sqrt(sum / double(end - begin)) / 32768.0;
}

} // namespace calvoro::testing

#pragma once

#include "support/service_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A hosted exchange's media side and an ordinary desk phone, for calls between the
// product's WebRTC media and plain RTP: Debian's rtpengine (userspace only) as the
// relay that Kamailio's rtpengine module drives (KamailioFixture::Options::mediaRelay),
// and baresip as the phone. Each runs in the foreground in a temporary folder of its
// own, on free ports of 127.0.0.1, and is stopped by its pid.
namespace calvoro::testing {

class RtpEngineFixture {
public:
    RtpEngineFixture() = default;
    ~RtpEngineFixture();
    RtpEngineFixture(const RtpEngineFixture&) = delete;
    RtpEngineFixture& operator=(const RtpEngineFixture&) = delete;

    // Starts rtpengine without any configuration file, its control socket and media
    // ports on 127.0.0.1, and waits until it is up. False with error() otherwise.
    bool start();
    bool stop();
    bool isRunning() const { return _process.isRunning(); }

    // "udp:127.0.0.1:<port>", for KamailioFixture::Options::mediaRelay.
    QString controlSocket() const;
    const QString& error() const { return _error; }
    QString log() const { return _process.log(); }
    QString logTail(int lines = 40) const { return _process.logTail(lines); }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    ServiceProcess _process;
    quint16 _controlPort = 0;
    QString _error;
};

// baresip registered on the exchange's plain TCP listener: it answers every call at
// once, its microphone is a steady tone, and it records what it hears. Driven over
// its control socket (ctrl_tcp), whose events it keeps.
class DeskPhoneFixture {
public:
    struct Options {
        QString user;
        QString password;
        QString realm;
        quint16 proxyTcpPort = 0; // the exchange's plain TCP SIP listener on 127.0.0.1
        // The phone's audio codecs in baresip's names, in order ("opus/48000/2",
        // "PCMA", "PCMU"): it offers and accepts these only.
        QStringList codecs{QStringLiteral("opus/48000/2")};
        int toneHz = 660;
    };

    DeskPhoneFixture() = default;
    ~DeskPhoneFixture();
    DeskPhoneFixture(const DeskPhoneFixture&) = delete;
    DeskPhoneFixture& operator=(const DeskPhoneFixture&) = delete;

    // Starts baresip and waits until it is registered. False with error() otherwise.
    bool start(const Options& options);
    bool stop();

    // "sip:<user>@<realm>"
    QString aor() const;
    // Commands over the control socket; true once baresip took them.
    bool dial(const QString& uri);
    bool hangup();

    // The types of the events heard so far ("REGISTER_OK", "CALL_INCOMING",
    // "CALL_ESTABLISHED", "CALL_CLOSED"...), in order.
    const QStringList& events() const { return _events; }
    bool heard(const QString& event) const { return _events.contains(event); }
    int count(const QString& event) const { return int(_events.count(event)); }

    // What the phone heard in its latest call, decoded: the samples recorded so far
    // (one channel) and their rate; empty before a call's audio.
    struct Recording {
        int rate = 0;
        std::vector<qint16> samples;
        int milliseconds() const { return rate ? int(qint64(samples.size()) * 1000 / rate) : 0; }
        // RMS level (0..1) of the samples from `fromMs` to `toMs` (negative: the end).
        double level(int fromMs, int toMs = -1) const;
    };
    Recording recording() const;

    const QString& error() const { return _error; }
    QString log() const { return _process.log(); }
    QString logTail(int lines = 40) const { return _process.logTail(lines); }

private:
    bool command(const QString& name, const QString& params);
    void readControl();

    std::unique_ptr<QTemporaryDir> _dir;
    ServiceProcess _process;
    std::unique_ptr<QTcpSocket> _control;
    QByteArray _pending;
    Options _options;
    QStringList _events;
    QStringList _responses; // "ok <token>" or "failed <token>" of each command answered
    int _nextToken = 0;
    QString _error;
};

} // namespace calvoro::testing

// A whole exchange on this machine, for trying the program without one of your own
// (scripts/run --demo starts it):
//   calvoro_demo_exchange [--user NAME] [--sound-server]
// It starts, each on 127.0.0.1 only: the provisioning server and the exchange's REST
// interface (the REST double), Kamailio over secure WebSocket with a CA made for this
// run, and three answering parties in this process, each in the directory: "Demo Echo"
// at 0612 answers, plays a tone and sends back what it hears; "Demo Callback" at 0613
// answers the same way and, a few seconds after the call ends, calls the user back
// (ringing for half a minute at most); "Demo Colleague" at 0614 answers too, a second
// party to transfer a call to (a call between two parties ends after 20 s). Every call
// of the user's that passes Kamailio becomes a record of the exchange's call history.
// A private session bus with a keyring of its own keeps the program's session out of
// the user's keyring, and a private sound server carries the parties' echo. With a
// display, a notification server (dunst) on that bus shows the program's desktop
// notices there; a notice's buttons come up when it is clicked.
//
// Everything lives in one run folder (certificates and keys, Kamailio's files and log,
// the keyring), removed when the program ends: on SIGTERM, SIGINT or SIGHUP, or when its
// standard input closes (the script that started it went away).
//
// Standard output, one line each: "folder <path>", "setting NAME=value" for every
// variable to start the program with, "user <name>", "password <password>",
// "agent <number> <name>" for each party, then "ready". While it runs: "registered
// <user>" and "unregistered <user>" as Kamailio saw them, each party's "call <number>
// <state>", during a call "audio <number> received <packets> level <0..1> sent
// <packets>" each second, and "record <status> <caller> <callee>" for each call record.
#include "base/random.h"
#include "base/timer_service.h"
#include "platform/webrtc/webrtc_engine.h"
#include "runner/exit_signals.h"
#include "sip/facade/ua_settings.h"
#include "support/dbus_session_fixture.h"
#include "support/dunst_fixture.h"
#include "support/exchange_double.h"
#include "support/facade_agents.h"
#include "support/free_port.h"
#include "support/kamailio_fixture.h"
#include "support/keyring_fixture.h"
#include "support/pulse_fixture.h"
#include "support/test_pki.h"
#include "support/wait_until.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <unistd.h>

namespace calvoro::testing {
namespace {

// The parties that answer, as the directory lists them.
struct Party {
    QString number;
    QString firstname;
    QString name;
    int id;
    QString displayName() const { return firstname + QLatin1Char(' ') + name; }
};
const Party kEcho{QStringLiteral("0612"), QStringLiteral("Demo"), QStringLiteral("Echo"), 612};
const Party kCallback{QStringLiteral("0613"), QStringLiteral("Demo"), QStringLiteral("Callback"), 613};
const Party kColleague{QStringLiteral("0614"), QStringLiteral("Demo"), QStringLiteral("Colleague"), 614};
const QList<Party> kParties{kEcho, kCallback, kColleague};
// How long after its call ends "Demo Callback" calls back, and how long that call rings.
constexpr int kCallbackDelayMs = 5000;
constexpr int kCallbackRingMs = 30000;
// How long a call between two parties lasts.
constexpr int kPartyCallMs = 20000;
const QString kUserName = QStringLiteral("Demo User");
const QString kDeskNumber = QStringLiteral("1001");
const QString kProvisioningHost = QStringLiteral("prov.calvoro.test");
const QString kExchangeHost = QStringLiteral("pbx.calvoro.test");
const QString kSipHost = QStringLiteral("sip.calvoro.test");

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

void say(const QString& line) {
    out() << line << '\n';
    out().flush();
}

int fail(const QString& why) {
    QTextStream(stderr) << "calvoro_demo_exchange: " << why << '\n';
    return 1;
}

// The directory entry of a party, in the exchange's form.
QJsonObject partyContact(const Party& party, const QString& owner) {
    return QJsonObject{{QStringLiteral("id"), party.id},
                       {QStringLiteral("owner"), owner},
                       {QStringLiteral("name"), party.name},
                       {QStringLiteral("firstname"), party.firstname},
                       {QStringLiteral("displayName"), party.displayName()},
                       {QStringLiteral("selected"), 0},
                       {QStringLiteral("email"), QJsonValue::Null},
                       {QStringLiteral("adress"), QJsonValue::Null},
                       {QStringLiteral("note"), QJsonValue::Null},
                       {QStringLiteral("short"), party.number},
                       {QStringLiteral("entrepriserealname"), QStringLiteral("Calvoro Demo")},
                       {QStringLiteral("photourl"), QJsonValue::Null},
                       {QStringLiteral("phones"), QJsonArray{}},
                       {QStringLiteral("mobiles"), QJsonArray{}},
                       {QStringLiteral("fax"), QJsonValue::Null},
                       {QStringLiteral("shortcall"), QJsonValue::Null}};
}

// The company logo the exchange hands out: the program's own icon, drawn as the PNG
// an exchange serves. Empty when the icon cannot be drawn.
QByteArray demoLogo() {
    QSvgRenderer icon(QStringLiteral(":/assets/images/app_icon.svg"));
    if (!icon.isValid()) return {};
    QImage picture(256, 256, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    icon.render(&painter);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) return {};
    return png;
}

// The voice messages' audio: a few seconds of soft chimes (16-bit mono WAV), long
// enough to hear a message play, its slider move and its end come.
constexpr int kVoicemailSeconds = 6;
QByteArray voicemailAudio() {
    constexpr int rate = 8000;
    constexpr double notes[] = {523.25, 659.25, 783.99, 659.25};
    QByteArray samples;
    for (int i = 0; i < rate * kVoicemailSeconds; ++i) {
        const double t = double(i) / rate;
        const double inNote = std::fmod(t, 0.5);
        const double note = notes[int(t / 0.5) % 4];
        // Each note rises quickly and fades over its half second.
        const double envelope = std::min(1.0, inNote * 50) * std::exp(-inNote * 6);
        const auto value = qint16(std::lround(9000 * envelope * std::sin(2 * M_PI * note * t)));
        samples.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
    }
    const auto le32 = [](quint32 v) {
        const char bytes[] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
        return QByteArray(bytes, 4);
    };
    const auto le16 = [](quint16 v) {
        const char bytes[] = {char(v & 0xff), char(v >> 8)};
        return QByteArray(bytes, 2);
    };
    return "RIFF" + le32(quint32(36 + samples.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
           le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" + le32(quint32(samples.size())) +
           samples;
}

// Both CAs in one file, the program's one extra root file.
bool writeRoots(const QString& path, const QList<const TestPki*>& pkis) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    for (const TestPki* pki : pkis)
        file.write(pki->caCertificate().toPem());
    return true;
}

// Calls a party heard and what they carry, said as they change.
class AgentReporter {
public:
    explicit AgentReporter(FacadeAgent& agent) : _agent(agent) {
        QObject::connect(&_timer, &QTimer::timeout, [this] { _tick(); });
        _timer.start(250);
    }

private:
    void _tick() {
        for (const auto& record : _agent.calls()) {
            auto& said = _said[record.get()];
            while (said < record->states.size())
                say(QStringLiteral("call ") + _agent.user() + QLatin1Char(' ') + record->states.at(said++));
        }
        const auto last = _agent.lastCall();
        if (!last || last->over() || !last->has(QStringLiteral("CONFIRMED"))) return;
        if (++_ticks % 4 != 0) return;
        if (const auto stats = FacadeAgents::stats(last->call))
            say(QStringLiteral("audio %1 received %2 level %3 sent %4")
                    .arg(_agent.user())
                    .arg(stats->packetsReceived)
                    .arg(stats->audioLevel, 0, 'f', 4)
                    .arg(stats->packetsSent));
    }

    FacadeAgent& _agent;
    QTimer _timer;
    std::map<const FacadeCallRecord*, qsizetype> _said;
    int _ticks = 0;
};

// Ends a party's call after `delayMs`, unless it is over by then (or, with
// `unlessAnswered`, was answered).
void hangUpLater(const std::weak_ptr<FacadeCallRecord>& call, int delayMs, bool unlessAnswered) {
    QTimer::singleShot(delayMs, [call, unlessAnswered] {
        const auto record = call.lock();
        if (!record || record->over() || (unlessAnswered && record->has(QStringLiteral("CONFIRMED")))) return;
        try {
            record->call->hangup({});
        } catch (const std::exception&) {
            // ended meanwhile
        }
    });
}

// "Demo Callback": each call it answered calls the user back a few seconds after its
// end; a call back that nobody answers ends after a while (a missed call).
class Callback {
public:
    Callback(FacadeAgent& agent, QString user) : _agent(agent), _user(std::move(user)) {
        QObject::connect(&_timer, &QTimer::timeout, [this] { _tick(); });
        _timer.start(250);
    }

private:
    void _tick() {
        for (const auto& record : _agent.calls()) {
            if (!_seen.insert(record.get()).second) continue;
            if (record->call->direction() == QLatin1String("INCOMING")) _answered.push_back(record);
        }
        for (auto it = _answered.begin(); it != _answered.end();) {
            if (!(*it)->over()) {
                ++it;
                continue;
            }
            if ((*it)->has(QStringLiteral("CONFIRMED")))
                QTimer::singleShot(kCallbackDelayMs, [this] { _callBack(); });
            it = _answered.erase(it);
        }
    }

    void _callBack() {
        if (!_agent.registered() || !_agent.place(_user)) {
            say(QStringLiteral("callback failed"));
            return;
        }
        const std::weak_ptr<FacadeCallRecord> placed = _agent.lastCall();
        _seen.insert(placed.lock().get());
        hangUpLater(placed, kCallbackRingMs, /*unlessAnswered=*/true);
    }

    FacadeAgent& _agent;
    QString _user;
    QTimer _timer;
    std::set<const FacadeCallRecord*> _seen;
    std::vector<std::shared_ptr<FacadeCallRecord>> _answered;
};

// A call between two parties (a transfer's: 0612 calling 0614 for the user) ends after
// a while; nobody listens to it.
class PartyCallLimit {
public:
    PartyCallLimit(FacadeAgent& agent, QString desk) : _agent(agent), _desk(std::move(desk)) {
        QObject::connect(&_timer, &QTimer::timeout, [this] { _tick(); });
        _timer.start(500);
    }

private:
    void _tick() {
        for (const auto& record : _agent.calls()) {
            if (record->over() || !record->has(QStringLiteral("CONFIRMED")) ||
                record->call->remote_identity() == _desk || !_limited.insert(record.get()).second)
                continue;
            hangUpLater(record, kPartyCallMs, /*unlessAnswered=*/false);
        }
    }

    FacadeAgent& _agent;
    QString _desk;
    QTimer _timer;
    std::set<const FacadeCallRecord*> _limited;
};

// The exchange's call records, from the calls Kamailio logs: a call's INVITE ("call
// [id] from [a] to [b]"), its final answer ("final [code]") and, once answered, its
// BYE ("ended by [a]"). Only calls of the user's account are kept, newest first.
class CallRecorder {
public:
    CallRecorder(const KamailioFixture& kamailio, ExchangeDouble& exchange, QString desk,
                 QHash<QString, QString> names)
        : _kamailio(kamailio), _exchange(exchange), _desk(std::move(desk)), _names(std::move(names)) {
        QObject::connect(&_timer, &QTimer::timeout, [this] { _tick(); });
        _timer.start(250);
    }

private:
    struct Call {
        QString from;
        QString to;
        QDateTime start;
        std::optional<QDateTime> answer;
        bool done = false;
    };

    void _tick() {
        static const QRegularExpression line(QStringLiteral(
            R"(call \[([^\]]*)\] (from \[([^\]]*)\] to \[([^\]]*)\]|final \[(\d+)\]|ended by \[([^\]]*)\]))"));
        const QStringList lines = _kamailio.log().split(QLatin1Char('\n'));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (; _read < lines.size() - 1; ++_read) {
            const QRegularExpressionMatch m = line.match(lines.at(_read));
            if (!m.hasMatch()) continue;
            const QString id = m.captured(1);
            if (!m.captured(3).isNull() || !m.captured(4).isNull()) {
                if (!_calls.count(id)) _calls[id] = Call{m.captured(3), m.captured(4), now};
                continue;
            }
            const auto it = _calls.find(id);
            if (it == _calls.end() || it->second.done) continue;
            Call& call = it->second;
            if (!m.captured(5).isEmpty()) {
                if (call.answer) continue; // a repeated 200
                const int code = m.captured(5).toInt();
                if (code >= 200 && code < 300) {
                    call.answer = now;
                } else {
                    _write(call, _statusOf(code), now, {});
                    call.done = true;
                }
            } else if (call.answer) {
                _write(call, QStringLiteral("ANSWERED"), now,
                       m.captured(6) == call.from ? QStringLiteral("caller") : QStringLiteral("callee"));
                call.done = true;
            }
        }
    }

    static QString _statusOf(int code) {
        switch (code) {
        case 486:
        case 600:
        case 603:
            return QStringLiteral("BUSY");
        case 408:
        case 480:
        case 487:
            return QStringLiteral("NO ANSWER");
        case 503:
            return QStringLiteral("CONGESTION");
        default:
            return QStringLiteral("FAILED");
        }
    }

    QJsonValue _name(const QString& number) const {
        const auto it = _names.constFind(number);
        return it == _names.constEnd() ? QJsonValue(QJsonValue::Null) : QJsonValue(*it);
    }

    void _write(const Call& call, const QString& status, const QDateTime& end, const QString& hangup) {
        if (call.from != _desk && call.to != _desk) return; // between two parties (a transfer's)
        const QDateTime answer = call.answer.value_or(call.start);
        const QJsonValue none(QJsonValue::Null);
        const QJsonObject record{
            {QStringLiteral("datetime_call"), call.start.toString(Qt::ISODate)},
            {QStringLiteral("datetime_answer"), answer.toString(Qt::ISODate)},
            {QStringLiteral("duration"), call.start.secsTo(end)},
            {QStringLiteral("billsec"), call.answer ? call.answer->secsTo(end) : 0},
            {QStringLiteral("callerid"), call.from},
            {QStringLiteral("callername"), _name(call.from)},
            {QStringLiteral("destid"), call.to},
            {QStringLiteral("destname"), _name(call.to)},
            {QStringLiteral("status"), status},
            {QStringLiteral("themssrc"), none},
            {QStringLiteral("lostpacket"), none},
            {QStringLiteral("rxjitter"), none},
            {QStringLiteral("rxcount"), none},
            {QStringLiteral("txjitter"), none},
            {QStringLiteral("txcount"), none},
            {QStringLiteral("rlp"), none},
            {QStringLiteral("rtt"), none},
            {QStringLiteral("maxlj"), none},
            {QStringLiteral("maxrj"), none},
            {QStringLiteral("maxrtt"), none},
            {QStringLiteral("phonehangup"), hangup.isEmpty() ? none : QJsonValue(hangup)},
            {QStringLiteral("mysda"), none},
            {QStringLiteral("sdaoutput"), none}};
        _exchange.callRecords.prepend(record);
        say(QStringLiteral("record %1 %2 %3").arg(status, call.from, call.to));
    }

    const KamailioFixture& _kamailio;
    ExchangeDouble& _exchange;
    QString _desk;
    QHash<QString, QString> _names;
    QTimer _timer;
    qsizetype _read = 0;
    std::map<QString, Call> _calls;
};

// The program's desktop notices on the demo's bus, when there is a display: dunst
// draws them, and a click on one offers its buttons in a small window (xmessage).
const char* const kNoticeMenu = R"(#!/bin/sh
# dunst's menu of a notice's buttons, each offered as "#Label (summary) [summary,key]":
# a small window with one button a label; the notice's default action is left out.
choices=$(grep -v ',default\]$')
labels=$(printf '%s\n' "$choices" | sed -n 's/^#\(.*\) (.*) \[.*\]$/\1/p' | tr -d ',' | paste -sd, -)
[ -n "$labels" ] || exit 1
# xmessage ends with a status of the button's own; what it prints is the choice.
choice=$(xmessage -center -print -buttons "$labels" "Calvoro" 2>/dev/null)
[ -n "$choice" ] || exit 1
printf '%s\n' "$choices" | grep -m1 -F "#$choice ("
)";

// Kamailio's registrations of `user`, said as they come.
class RegistrationReporter {
public:
    RegistrationReporter(const KamailioFixture& kamailio, QString user)
        : _kamailio(kamailio), _user(std::move(user)) {
        QObject::connect(&_timer, &QTimer::timeout, [this] { _tick(); });
        _timer.start(250);
    }

private:
    void _tick() {
        const QStringList seen = registrationsSeen(_kamailio, _user);
        while (_said < seen.size())
            say((isUnregister(seen.at(_said++)) ? QStringLiteral("unregistered ")
                                                : QStringLiteral("registered ")) +
                _user);
    }

    const KamailioFixture& _kamailio;
    QString _user;
    QTimer _timer;
    qsizetype _said = 0;
};

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A whole exchange on 127.0.0.1 for trying Calvoro; ends on SIGTERM, SIGINT, SIGHUP or when its "
        "standard input closes, and removes its run folder."));
    parser.addHelpOption();
    const QCommandLineOption userOption(QStringLiteral("user"),
                                        QStringLiteral("The user name to sign in with."),
                                        QStringLiteral("name"), QStringLiteral("demo"));
    const QCommandLineOption soundOption(
        QStringLiteral("sound-server"),
        QStringLiteral("Also start a sound server for the program (a speaker that plays into nothing and a "
                       "microphone that hears it), for a machine without one."));
    parser.addOptions({userOption, soundOption});
    parser.process(app);
    const QString user = parser.value(userOption);

    // One folder for the run; every fixture makes its own inside it, so the CA keys,
    // Kamailio's files and the keyring all go with it.
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("calvoro-demo-XXXXXX")));
    if (!folder.isValid()) return fail(QStringLiteral("no run folder: ") + folder.errorString());
    qputenv("TMPDIR", folder.path().toUtf8());
    say(QStringLiteral("folder ") + folder.path());

    // The end: a signal, or the script that reads this program's output gone.
    bool ending = false;
    auto end = [&] {
        if (ending) return;
        ending = true;
        QCoreApplication::quit();
    };
    ExitSignals signals([&](int) { end(); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            end();
        }
    });

    const QString appToken = createRandomToken(32);
    const QString credentialKey = createRandomToken(24);
    const QString password = createRandomToken(10);

    // The program's sound server, when the machine has none. Out of every bus, so its
    // name meets the agent's nowhere; the agent's server, started next, takes this
    // process's PulseAudio variables and gives these back at its end.
    std::optional<PulseFixture> programSound;
    QList<QPair<QString, QString>> soundSettings;
    if (parser.isSet(soundOption)) {
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/calvoro-demo-bus");
        programSound.emplace();
        programSound->setLayout(
            {{QStringLiteral("spk"), QStringLiteral("DemoSpeaker")}},
            {{QStringLiteral("mic"), QStringLiteral("DemoMicrophone"), QStringLiteral("spk.monitor")}});
        const bool started = programSound->start();
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        if (!started) return fail(QStringLiteral("the program's sound server: ") + programSound->error());
        for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_COOKIE"})
            soundSettings.append({QLatin1String(name), qEnvironmentVariable(name)});
    }

    // The program's session and passwords in a keyring of this run, on a bus of its own.
    DbusSessionFixture bus;
    if (!bus.start()) return fail(QStringLiteral("the session bus: ") + bus.error());
    // This process's services, PulseAudio's name among them, are on this bus too, and
    // the keyring's readiness is read on it: nothing meets the desktop's own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    KeyringFixture keyring;
    if (!keyring.start(bus.address())) return fail(QStringLiteral("the keyring: ") + keyring.error());

    // The agent's line: what it plays goes to a sink whose monitor is its microphone,
    // and a tone plays there too, so the caller hears the tone and themselves.
    PulseFixture sound;
    sound.setLayout(
        {{QStringLiteral("echo"), QStringLiteral("DemoEchoLine")}},
        {{QStringLiteral("echo_mic"), QStringLiteral("DemoEchoMicrophone"), QStringLiteral("echo.monitor")}});
    if (!sound.start()) return fail(QStringLiteral("the agent's sound server: ") + sound.error());
    if (!sound.pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                      QStringLiteral("sink=echo"), QStringLiteral("frequency=440")}))
        return fail(QStringLiteral("the agent's tone: ") + sound.error());

    KamailioFixture kamailio;
    kamailio.setAppToken(appToken);
    const QString deskPassword = createRandomToken(16);
    QList<KamailioFixture::Account> accounts{{kDeskNumber, deskPassword}};
    for (const Party& party : kParties)
        accounts.append({party.number, createRandomToken(16)});
    kamailio.setAccounts(accounts);
    if (!kamailio.start()) return fail(QStringLiteral("Kamailio: ") + kamailio.error());
    kamailio.trustCa();

    TestPki pki(QStringLiteral("Calvoro Demo CA"));
    if (!pki.isValid()) return fail(QStringLiteral("no CA: ") + pki.error());
    ExchangeDouble provisioning(ExchangeDouble::Role::Provisioning, pki, kProvisioningHost);
    ExchangeDouble exchange(ExchangeDouble::Role::Exchange, pki, kExchangeHost);
    provisioning.setApplicationToken(appToken.toUtf8());
    exchange.setApplicationToken(appToken.toUtf8());
    exchange.addUser(user, password);
    provisioning.addLookup(user, password, exchange.hostName());
    // The WebSocket upgrade carries the bearer the sign-in gave: Kamailio's.
    exchange.fixedBearer = kamailio.bearerToken();
    exchange.sipProfile[QStringLiteral("domaine")] = kSipHost;
    exchange.sipProfile[QStringLiteral("wss_port")] = int(kamailio.port());
    exchange.sipProfile[QStringLiteral("firstname")] = QStringLiteral("Demo");
    exchange.sipProfile[QStringLiteral("name")] = QStringLiteral("User");
    // The user's own number in the call records, as Kamailio knows the desk: what tells
    // the program's Recent an outgoing call from an incoming one.
    exchange.sipProfile[QStringLiteral("callerid")] = kDeskNumber;
    exchange.sipProfile[QStringLiteral("blfs")] = QJsonArray{};
    exchange.sipProfile[QStringLiteral("accounts")] =
        QJsonArray{QJsonObject{{QStringLiteral("password"), deskPassword},
                               {QStringLiteral("device"), kDeskNumber},
                               {QStringLiteral("label"), QStringLiteral("Demo desk")}}};
    QJsonArray contacts;
    for (const Party& party : kParties)
        contacts.append(partyContact(party, user));
    for (const QJsonValue& contact : exchange.contacts)
        contacts.append(contact);
    exchange.contacts = contacts;
    const QByteArray logo = demoLogo();
    if (logo.isEmpty()) return fail(QStringLiteral("the demo's logo cannot be drawn"));
    exchange.logo = logo;
    exchange.voicemailAudio = voicemailAudio();
    QJsonArray messages;
    for (const QJsonValue& message : exchange.voicemails) {
        QJsonObject entry = message.toObject();
        entry[QStringLiteral("duration")] = kVoicemailSeconds;
        messages.append(entry);
    }
    exchange.voicemails = messages;
    // The exchange answers newest first, as the calls the demo records are added; the
    // example records are kept oldest first for the tests that page through them.
    QJsonArray examples;
    for (const QJsonValue& record : exchange.callRecords)
        examples.prepend(record);
    exchange.callRecords = examples;
    if (!provisioning.listen() || !exchange.listen())
        return fail(QStringLiteral("the REST doubles could not listen"));

    const QString roots = folder.filePath(QStringLiteral("ca.pem"));
    if (!writeRoots(roots, {&pki, kamailio.pki()})) return fail(QStringLiteral("cannot write ") + roots);

    // The parties: registered at Kamailio, answering every call.
    platform::WebRtcOptions media;
    media.loopbackIceOnly = true;
    media.audioProcessing = false;
    platform::WebRtcEngine engine(media);
    QtTimerService timers;
    std::vector<std::unique_ptr<FacadeAgent>> agents;
    for (const Party& party : kParties) {
        const QString partyPassword = accounts.at(agents.size() + 1).password;
        auto agent = std::make_unique<FacadeAgent>(party.number, partyPassword, engine, timers);
        agent->autoAnswer = true;
        sip::SipProfileRecord profile;
        profile.domaine = QStringLiteral("127.0.0.1");
        profile.wss_port = kamailio.port();
        profile.name = party.displayName();
        profile.device = party.number;
        profile.password = partyPassword;
        if (const auto failed = agent->facade().start(
                sip::getUaSettingsFromSipUserProfile(profile, kamailio.bearerToken(), kamailio.appToken())))
            return fail(party.displayName() + QStringLiteral(" did not start: ") + *failed);
        agents.push_back(std::move(agent));
    }
    if (!waitUntil(
            [&] {
                return ending || std::all_of(agents.begin(), agents.end(),
                                             [](const auto& agent) { return agent->registered(); });
            },
            30000) ||
        ending)
        return fail(QStringLiteral("the parties did not register\n") + kamailio.logTail());

    // The program's notices, drawn on the display it shows on.
    std::optional<DunstFixture> notices;
    const QString display = qEnvironmentVariable("DISPLAY");
    if (!display.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty()) {
        notices.emplace();
        if (!notices->startOn(display, bus.address(), kNoticeMenu)) {
            QTextStream(stderr) << "calvoro_demo_exchange: no desktop notices: " << notices->error() << '\n';
            notices.reset();
        }
    }

    const quint16 instancePort = pickFreeTcpPort();
    const QDir home(folder.path());
    home.mkpath(QStringLiteral("config"));
    home.mkpath(QStringLiteral("data"));
    home.mkpath(QStringLiteral("cache"));
    const QList<QPair<QString, QString>> settings{
        {QStringLiteral("CALVORO_APPLICATION_TOKEN"), appToken},
        {QStringLiteral("CALVORO_CREDENTIAL_KEY"), credentialKey},
        {QStringLiteral("CALVORO_PROVISIONING_URL"), provisioning.baseUrl()},
        {QStringLiteral("CALVORO_WEBSITE_URL"), QStringLiteral("https://www.calvoro.test")},
        {QStringLiteral("CALVORO_HOST_MAP"), provisioning.hostMapEntry() + QLatin1Char(',') +
                                                 exchange.hostMapEntry() + QLatin1Char(',') + kSipHost +
                                                 QStringLiteral("=127.0.0.1:%1").arg(kamailio.port())},
        {QStringLiteral("CALVORO_TEST_CA"), roots},
        {QStringLiteral("CALVORO_INSTANCE_PORT"), QString::number(instancePort)},
        {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address()},
        // The program's data, cache and settings file in the run folder too.
        {QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config"))},
        {QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data"))},
        {QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache"))}};
    for (const auto& [name, value] : settings + soundSettings)
        say(QStringLiteral("setting ") + name + QLatin1Char('=') + value);
    say(QStringLiteral("user ") + user);
    say(QStringLiteral("password ") + password);
    for (const Party& party : kParties)
        say(QStringLiteral("agent ") + party.number + QLatin1Char(' ') + party.displayName());

    std::vector<std::unique_ptr<AgentReporter>> reporters;
    for (const auto& agent : agents)
        reporters.push_back(std::make_unique<AgentReporter>(*agent));
    Callback callback(*agents.at(1), kDeskNumber);
    std::vector<std::unique_ptr<PartyCallLimit>> limits;
    for (const auto& agent : agents)
        limits.push_back(std::make_unique<PartyCallLimit>(*agent, kDeskNumber));
    QHash<QString, QString> names{{kDeskNumber, kUserName}};
    for (const Party& party : kParties)
        names.insert(party.number, party.displayName());
    CallRecorder records(kamailio, exchange, kDeskNumber, names);
    RegistrationReporter registrations(kamailio, kDeskNumber);
    say(QStringLiteral("ready"));
    if (!ending) app.exec();

    // The parties leave the registrar before Kamailio goes; the fixtures stop their
    // processes as they go, and the folder goes last.
    auto stopped = std::make_shared<int>(0);
    for (const auto& agent : agents)
        agent->facade().stop([stopped] { ++*stopped; });
    waitUntil([&] { return *stopped == int(agents.size()); }, 5000);
    agents.clear();
    return 0;
}

} // namespace
} // namespace calvoro::testing

int main(int argc, char** argv) {
    return calvoro::testing::run(argc, argv);
}

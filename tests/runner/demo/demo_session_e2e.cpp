// The demo that scripts/run --demo starts: calvoro_demo_exchange as a process, read as
// scripts/demo-session reads it. The program, in process on this test's X server, signs
// in with the credentials it printed, is registered, plays a voice message to its end
// (fetched through the demo's host map, trusting the demo's CA), calls the answering
// party (audio both ways) and hangs up, sees that call in Recent after a refresh, calls
// "Demo Callback", hangs up, answers its call back from the desktop notice's Accept, and
// exits; then the exchange ends and leaves neither a process nor its folder. While it runs, every socket of
// its services is bound to 127.0.0.1, and the CA's keys lie in its folder. The script itself, with the real
// program: its end (SIGTERM) ends the program, the exchange and the folder.
#include "app/managers/notifications/notifications_manager.h"
#include "app/managers/services/systray_manager.h"
#include "app/models/call/call_session.h"
#include "app/service_registry.h"
#include "platform/notifications/freedesktop_notifier.h"
#include "runner/runner.h"
#include "support/dbus_session_fixture.h"
#include "support/facade_agents.h"
#include "support/fake_window_host.h"
#include "support/notification_server_fixture.h"
#include "support/pulse_fixture.h"
#include "support/wait_until.h"
#include "support/xvfb_fixture.h"
#include "views/history/call_history_model.h"
#include "views/history/call_history_page.h"
#include "views/login/main_login_view.h"
#include "views/phone/phone_number_field_view.h"
#include "views/voicemail/phone_voicemail_history.h"
#include "views/voicemail/phone_voicemail_history_state.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <csignal>

namespace calvoro {
namespace testing {
// This program's X server (xvfb_test_main).
XvfbFixture& programXvfb();
} // namespace testing
namespace {

using testing::PulseFixture;
using testing::waitUntil;

// The program's session bus with its keyring (libsecret meets one keyring a process).
const bool kBus = (testing::addSessionBusEnvironment(true), true);

constexpr int kDeadline = 30000;

// The pids of `root` and of every process under it.
QList<qint64> processTree(qint64 root) {
    QMultiHash<qint64, qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (name) state ppid ...": the name may hold blanks, so read after its ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1) children.insert(rest.at(1).toLongLong(), pid);
    }
    QList<qint64> tree{root};
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree.append(children.values(tree.at(i)));
    return tree;
}

bool isAlive(qint64 pid) {
    return ::kill(pid_t(pid), 0) == 0;
}

// The sockets these processes hold that are bound to anything but 127.0.0.1 (listening
// TCP, and UDP), as "tcp 0.0.0.0:5060"; a line per socket.
QStringList socketsBeyondLoopback(const QList<qint64>& pids) {
    QSet<QByteArray> inodes;
    for (qint64 pid : pids) {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System)) {
            const QString target = fd.symLinkTarget().section(QLatin1Char('/'), -1);
            if (target.startsWith(QLatin1String("socket:[")))
                inodes.insert(target.mid(8).chopped(1).toLatin1());
        }
    }
    QStringList out;
    for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
        QFile file(QStringLiteral("/proc/net/") + QLatin1String(table));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines.at(i).simplified().split(' ');
            if (f.size() < 10 || !inodes.contains(f.at(9))) continue;
            const bool tcp = QByteArray(table).startsWith("tcp");
            if (tcp && f.at(3) != "0A") continue; // listening only
            const QByteArray address = f.at(1).left(f.at(1).indexOf(':'));
            if (address != "0100007F")
                out << QLatin1String(table) + QLatin1Char(' ') + QLatin1String(f.at(1));
        }
    }
    return out;
}

// The files under `folder` that hold a private key.
QStringList privateKeysUnder(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.size() < 64 * 1024 && file.open(QIODevice::ReadOnly) &&
            file.readAll().contains("PRIVATE KEY"))
            out << file.fileName();
    }
    return out;
}

// The end of the demo's Kamailio log, for a failure's message.
QString kamailioLogTail(const QString& folder) {
    QDirIterator it(folder, {QStringLiteral("kamailio.log")}, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext()) return {};
    QFile file(it.next());
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    return QStringLiteral("\nKamailio:\n") +
           lines.mid(qMax(0, int(lines.size()) - 40)).join(QLatin1Char('\n'));
}

// What a run of calvoro_demo_exchange printed, as scripts/demo-session reads it.
class DemoExchange {
public:
    explicit DemoExchange(const QProcessEnvironment& environment) {
        _process.setProcessEnvironment(environment);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            _pending += _process.readAllStandardOutput();
            qsizetype end = 0;
            while ((end = _pending.indexOf('\n')) >= 0) {
                _take(QString::fromUtf8(_pending.left(end)));
                _pending.remove(0, end + 1);
            }
        });
    }
    ~DemoExchange() {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            _process.waitForFinished(20000);
        }
    }

    // Starts it and waits for its "ready".
    bool start() {
        _process.start(QStringLiteral(CALVORO_DEMO_EXCHANGE), {});
        return waitUntil([&] { return ready || _process.state() == QProcess::NotRunning; }, 60000) && ready;
    }
    // Its end as the script's end gives it: the standard input closed.
    bool endByClosingInput(int timeoutMs) {
        _process.closeWriteChannel();
        return waitUntil([&] { return _process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    qint64 pid() const { return _process.processId(); }
    int exitCode() const { return _process.exitCode(); }
    QString errors() { return QString::fromUtf8(_process.readAllStandardError()); }
    bool saw(const QString& line) const { return events.contains(line); }
    bool sawStart(const QString& start) const {
        for (const QString& e : events)
            if (e.startsWith(start)) return true;
        return false;
    }

    QString folder;
    QList<QPair<QString, QString>> settings;
    QString user;
    QString password;
    QStringList agents;
    bool ready = false;
    // The lines after "ready".
    QStringList events;

private:
    void _take(const QString& line) {
        if (ready)
            events << line;
        else if (line.startsWith(QLatin1String("folder ")))
            folder = line.mid(7);
        else if (line.startsWith(QLatin1String("setting ")))
            settings.append(
                {line.mid(8).section(QLatin1Char('='), 0, 0), line.mid(8).section(QLatin1Char('='), 1)});
        else if (line.startsWith(QLatin1String("user ")))
            user = line.mid(5);
        else if (line.startsWith(QLatin1String("password ")))
            password = line.mid(9);
        else if (line.startsWith(QLatin1String("agent ")))
            agents << line.mid(6);
        else if (line == QLatin1String("ready"))
            ready = true;
    }

    QProcess _process;
    QByteArray _pending;
};

// The latest "audio <number> received <n> level <l> sent <m>" line's figures.
struct AgentAudio {
    qint64 received = 0;
    double level = 0;
    qint64 sent = 0;
};
AgentAudio lastAudio(const QStringList& events) {
    static const QRegularExpression line(
        QStringLiteral("^audio 0612 received (\\d+) level ([0-9.]+) sent (\\d+)$"));
    AgentAudio out;
    for (const QString& event : events)
        if (const auto m = line.match(event); m.hasMatch())
            out = {m.captured(1).toLongLong(), m.captured(2).toDouble(), m.captured(3).toLongLong()};
    return out;
}

template <class W> W* visibleChild(QWidget& root, const QString& name = {}) {
    for (W* w : root.findChildren<W*>(name))
        if (w->isVisible()) return w;
    return nullptr;
}

// The rail's entry of that (French) title.
QAbstractButton* railItem(QWidget& root, const QString& title) {
    for (QAbstractButton* item : root.findChildren<QAbstractButton*>(QStringLiteral("railItem")))
        if (item->isVisible() && item->accessibleName() == title) return item;
    return nullptr;
}

// How many of the lines begin with `start` ("call 0613 CONFIRMED").
qsizetype count(const QStringList& events, const QString& start) {
    return std::count_if(events.begin(), events.end(), [&](const QString& e) { return e.startsWith(start); });
}

class DemoSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    }

    // The run folders of the demo in this test's temporary folder.
    QStringList demoFolders() const {
        return QDir(tmp.path()).entryList({QStringLiteral("calvoro-demo-*")}, QDir::Dirs | QDir::Hidden);
    }

    QTemporaryDir tmp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

TEST_F(DemoSessionTest, SignsInPlaysAMessageCallsSeesRecentAnswersTheCallBackAndLeavesNothingBehind) {
    // The program's own sound server: its speaker plays into nothing, its microphone
    // hears a room where a tone plays (not the speaker, which the echo canceller would
    // take out).
    PulseFixture pulse;
    pulse.setLayout(
        {{QStringLiteral("spk"), QStringLiteral("TestSpeaker")},
         {QStringLiteral("room"), QStringLiteral("Room")}},
        {{QStringLiteral("mic"), QStringLiteral("TestMicrophone"), QStringLiteral("room.monitor")}});
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    ASSERT_TRUE(pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                             QStringLiteral("sink=room"), QStringLiteral("frequency=660")}))
        << pulse.error().toStdString();
    // The desktop's notification server, on the program's bus.
    testing::NotificationServerFixture notices;
    ASSERT_TRUE(notices.start(testing::programSessionBus().address(), {"body", "actions", "body-markup"}))
        << notices.error().toStdString();
    DemoExchange demo(environment);
    ASSERT_TRUE(demo.start()) << demo.errors().toStdString();
    ASSERT_FALSE(demo.user.isEmpty());
    ASSERT_FALSE(demo.password.isEmpty());
    EXPECT_EQ(demo.agents,
              (QStringList{QStringLiteral("0612 Demo Echo"), QStringLiteral("0613 Demo Callback"),
                           QStringLiteral("0614 Demo Colleague")}));
    ASSERT_TRUE(demo.folder.startsWith(tmp.path())) << demo.folder.toStdString();
    const QList<qint64> services = processTree(demo.pid());
    EXPECT_GE(services.size(), 5) << "the exchange, Kamailio, PulseAudio, the bus and the keyring";

    // Its services listen on 127.0.0.1 only, the agent's media included.
    EXPECT_EQ(socketsBeyondLoopback(services), QStringList{});
    // The CAs and every key lie in the run folder.
    const QStringList keys = privateKeysUnder(demo.folder);
    EXPECT_GE(keys.size(), 4) << "two CAs and two servers: " << keys.join(u' ').toStdString();

    // The program with the printed settings; the bus is this test's, which its keyring
    // already serves (a process meets one).
    for (const auto& [name, value] : demo.settings) {
        if (name == QLatin1String("DBUS_SESSION_BUS_ADDRESS")) continue;
        qputenv(name.toUtf8().constData(), value.toUtf8());
        if (name == QLatin1String("CALVORO_TEST_CA")) {
            EXPECT_TRUE(value.startsWith(demo.folder)) << "the CA the program trusts is the run's";
        }
    }
    ScopedServiceRegistry scope;
    testing::FakeProcessControl process;
    RunnerHooks hooks;
    hooks.process = &process;
    auto runner = std::make_unique<Runner>(std::move(hooks));
    runner->start({});
    QWidget& window = runner->window();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }, kDeadline));

    // Welcome, then the login with the printed credentials.
    QAbstractButton* welcome = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (welcome = visibleChild<QAbstractButton>(window, "welcomeLoginButton")); }, kDeadline));
    QTest::mouseClick(welcome, Qt::LeftButton);
    LoginView* login = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (login = visibleChild<LoginView>(window)); }, kDeadline));
    QTest::keyClicks(login->usernameField(), demo.user);
    QTest::keyClicks(login->passwordField(), demo.password);
    QTest::keyClick(login->passwordField(), Qt::Key_Return);

    // Registered: the program says so, and Kamailio saw it.
    CallSession* calls = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            calls = ServiceRegistry::instance().find<CallSession>();
            return calls && calls->registrationState() &&
                   calls->registrationState()->state == sip::RegistrationStateEnum::REGISTERED &&
                   demo.saw(QStringLiteral("registered 1001"));
        },
        kDeadline))
        << demo.events.join(u'\n').toStdString();
    // A voice message plays to its end: fetched from the exchange's name, which only the
    // host map knows, over TLS that only the demo's CA vouches for.
    QAbstractButton* messages = railItem(window, PhoneVoicemailHistoryState::kMenuTitle);
    ASSERT_NE(messages, nullptr);
    QTest::mouseClick(messages, Qt::LeftButton);
    PhoneVoicemailHistory* mailbox = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            mailbox = visibleChild<PhoneVoicemailHistory>(window);
            return mailbox && !mailbox->state().shownList().isEmpty() && !mailbox->state().isRefreshing();
        },
        kDeadline));
    const Voicemail first = mailbox->state().shownList().first();
    ASSERT_FALSE(first.islistened);
    VoicemailPlayerState* message = mailbox->state().player(first.msgid);
    ASSERT_NE(message, nullptr);
    QCoro::Task<> playing = message->handleMedia(true);
    ASSERT_TRUE(waitUntil([&] { return message->isPlaying() && message->progress() >= 1; }, kDeadline))
        << "the player reports playing";
    ASSERT_TRUE(waitUntil([&] { return !message->isPlaying(); }, kDeadline));
    EXPECT_EQ(message->progress(), first.duration) << "played to its end";
    EXPECT_TRUE(waitUntil([&] { return message->message().islistened; }, kDeadline));

    // The dial pad's number typed, then the call button.
    QAbstractButton* keypad = railItem(window, QStringLiteral("Clavier"));
    ASSERT_NE(keypad, nullptr);
    QTest::mouseClick(keypad, Qt::LeftButton);
    PhoneNumberFieldView* number = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (number = visibleChild<PhoneNumberFieldView>(window)); }, kDeadline));
    QTest::keyClicks(number, QStringLiteral("0612"));
    QAbstractButton* call = visibleChild<QAbstractButton>(window, "callButton");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(waitUntil([&] { return call->isEnabled(); }, kDeadline));
    QTest::mouseClick(call, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return demo.sawStart(QStringLiteral("call 0612 CONFIRMED")); }, kDeadline))
        << demo.events.join(u'\n').toStdString();

    // Both ways: the program hears the agent's tone, and the agent hears the room's.
    std::optional<sip::RTCStatsReport> heard;
    ASSERT_TRUE(waitUntil(
        [&] {
            heard =
                calls->displayedCall() ? testing::FacadeAgents::stats(calls->displayedCall()) : std::nullopt;
            const AgentAudio agent = lastAudio(demo.events);
            return heard && heard->packetsReceived > 50 && heard->audioLevel > 0.001 && agent.received > 50 &&
                   agent.level > 0.001;
        },
        kDeadline))
        << "the program: " << (heard ? heard->packetsReceived : 0) << " packets, level "
        << (heard ? heard->audioLevel : 0) << "\n"
        << demo.events.join(u'\n').toStdString();

    // Hung up from the call screen.
    const auto hangUp = [&] {
        QAbstractButton* hangup = visibleChild<QAbstractButton>(window, "hangupButton");
        ASSERT_NE(hangup, nullptr);
        QTest::mouseClick(hangup, Qt::LeftButton);
    };
    hangUp();
    // The agent's end is the BYE, or, when the closed media reach it first (loopback
    // refuses at once), its own end for the failed ICE: ended either way.
    ASSERT_TRUE(
        waitUntil([&] { return demo.sawStart(QStringLiteral("call 0612 ENDED")) && !calls->displayedCall(); },
                  kDeadline))
        << demo.events.join(u'\n').toStdString() << kamailioLogTail(demo.folder).toStdString();

    // The exchange keeps the call; Recent shows it after a refresh (F5 on its list).
    ASSERT_TRUE(waitUntil([&] { return demo.saw(QStringLiteral("record ANSWERED 1001 0612")); }, kDeadline))
        << demo.events.join(u'\n').toStdString();
    QAbstractButton* recent = railItem(window, QStringLiteral("Récent"));
    ASSERT_NE(recent, nullptr);
    QTest::mouseClick(recent, Qt::LeftButton);
    CallHistoryPage* history = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (history = visibleChild<CallHistoryPage>(window)); }, kDeadline));
    const auto shownInRecent = [&](const QString& title) {
        const CallHistoryModel& rows = history->model();
        int found = 0;
        for (int row = 0; row < rows.rowCount(); ++row)
            found += rows.index(row).data(CallHistoryModel::TitleRole).toString() == title;
        return found;
    };
    EXPECT_EQ(shownInRecent(QStringLiteral("Demo Echo")), 0) << "none before the call";
    QListView* list = history->findChild<QListView*>(QStringLiteral("callHistoryList"));
    ASSERT_NE(list, nullptr);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F5);
    const auto titles = [&] {
        QStringList out;
        for (int row = 0; row < history->model().rowCount(); ++row)
            out << history->model().index(row).data(CallHistoryModel::TitleRole).toString();
        return out.join(u", ").toStdString();
    };
    ASSERT_TRUE(waitUntil([&] { return shownInRecent(QStringLiteral("Demo Echo")) == 1; }, kDeadline))
        << titles();
    EXPECT_EQ(history->model().index(0).data(CallHistoryModel::TitleRole).toString(),
              QStringLiteral("Demo Echo"))
        << "the newest first";

    // "Demo Callback": answered, hung up on, it calls back; the notice's Accept answers.
    QTest::mouseClick(keypad, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return (number = visibleChild<PhoneNumberFieldView>(window)); }, kDeadline));
    number->clear();
    QTest::keyClicks(number, QStringLiteral("0613"));
    call = visibleChild<QAbstractButton>(window, "callButton");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(waitUntil([&] { return call->isEnabled(); }, kDeadline));
    QTest::mouseClick(call, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return demo.sawStart(QStringLiteral("call 0613 CONFIRMED")); }, kDeadline))
        << demo.events.join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return calls->displayedCall() != nullptr; }, kDeadline));
    hangUp();
    ASSERT_TRUE(waitUntil([&] { return !calls->displayedCall() && calls->calls().empty(); }, kDeadline));
    notices.clearCalls();
    // It rings: the call and its notice with both buttons.
    SipCallPtr incoming;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& [live, data] : calls->calls())
                if (live && live->direction() == QLatin1String("INCOMING")) incoming = live;
            return incoming != nullptr;
        },
        kDeadline))
        << demo.events.join(u'\n').toStdString() << kamailioLogTail(demo.folder).toStdString();
    ASSERT_TRUE(incoming->id().has_value());
    auto* notifier = dynamic_cast<FreedesktopNotifier*>(
        &ServiceRegistry::instance().get<NotificationsManager>().notifier());
    ASSERT_NE(notifier, nullptr);
    ASSERT_TRUE(waitUntil([&] { return notifier->isShown(*incoming->id()); }, kDeadline));
    const auto shown = notices.notifyCalls();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.last().actions.contains(QStringLiteral("accept")));
    EXPECT_TRUE(shown.last().actions.contains(QStringLiteral("deny")));
    ASSERT_TRUE(notices.emitActionInvoked(notifier->serverId(*incoming->id()), QStringLiteral("accept")));
    ASSERT_TRUE(
        waitUntil([&] { return count(demo.events, QStringLiteral("call 0613 CONFIRMED")) == 2; }, kDeadline))
        << demo.events.join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return calls->displayedCall() == incoming; }, kDeadline));
    hangUp();
    ASSERT_TRUE(waitUntil([&] { return demo.saw(QStringLiteral("record ANSWERED 0613 1001")); }, kDeadline))
        << demo.events.join(u'\n').toStdString();
    EXPECT_TRUE(demo.saw(QStringLiteral("record ANSWERED 1001 0613")));
    ASSERT_TRUE(waitUntil([&] { return !calls->displayedCall(); }, kDeadline));

    // The program exits as the tray's Exit makes it (the registration removed), then the
    // exchange ends as the script ends it.
    ServiceRegistry::instance().get<SystrayManager>().exitApplication();
    ASSERT_TRUE(waitUntil([&] { return !process.exitCodes.isEmpty(); }, kDeadline));
    EXPECT_EQ(process.exitCodes, QList<int>{0});
    EXPECT_TRUE(waitUntil([&] { return demo.saw(QStringLiteral("unregistered 1001")); }, kDeadline))
        << demo.events.join(u'\n').toStdString();
    runner.reset();
    ASSERT_TRUE(demo.endByClosingInput(kDeadline)) << demo.errors().toStdString();
    EXPECT_EQ(demo.exitCode(), 0) << demo.errors().toStdString();
    EXPECT_TRUE(
        waitUntil([&] { return std::none_of(services.begin(), services.end(), isAlive); }, kDeadline));
    EXPECT_FALSE(QFileInfo::exists(demo.folder));
    EXPECT_EQ(demoFolders(), QStringList{});
    for (const auto& [name, value] : demo.settings)
        qunsetenv(name.toUtf8().constData());
}

TEST_F(DemoSessionTest, TheScriptStartsTheProgramAndItsEndStopsTheProgramTheServicesAndTheFolder) {
    QProcess session;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), testing::programXvfb().display());
    session.setProcessEnvironment(environment);
    session.start(QStringLiteral(CALVORO_DEMO_SESSION), {QStringLiteral(CALVORO_BUILD_DIR)});
    ASSERT_TRUE(session.waitForStarted());
    QByteArray said;
    ASSERT_TRUE(waitUntil(
        [&] {
            said += session.readAllStandardError();
            return said.contains("password:") || session.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_TRUE(said.contains("user name: demo")) << said.toStdString();
    // The program's window is up (its only visible one is named "calvoro").
    ASSERT_TRUE(waitUntil(
        [&] {
            QProcess search;
            search.setProcessEnvironment(environment);
            search.start(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^calvoro$")});
            search.waitForFinished(5000);
            return !search.readAllStandardOutput().trimmed().isEmpty() ||
                   session.state() == QProcess::NotRunning;
        },
        kDeadline));
    const QList<qint64> tree = processTree(session.processId());
    EXPECT_GE(tree.size(), 7) << "the script, the program, the exchange and its services";
    ASSERT_EQ(demoFolders().size(), 1) << said.toStdString() << session.readAllStandardError().toStdString();

    ::kill(pid_t(session.processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return session.state() == QProcess::NotRunning; }, kDeadline))
        << session.readAllStandardError().toStdString();
    EXPECT_EQ(session.exitCode(), 143);
    EXPECT_TRUE(waitUntil([&] { return std::none_of(tree.begin(), tree.end(), isAlive); }, kDeadline));
    EXPECT_EQ(demoFolders(), QStringList{});
}

} // namespace
} // namespace calvoro

/*
 * Tests the application's start at three depths: main run in this process with fakes, the update
 * check and installer on their own, and separate processes of the test host that talk over the
 * instance port. A provisioning double serves the version, the installer and its signature; tests
 * hold, fail or tamper with its answers to stop the start at a chosen point. Settings travel
 * through `environment`, so a test changes it before the start or the settings read it. Outcomes
 * are read from the recorded calls, the marker written by the fake installer, the download folder
 * and the hosts' logs.
 */
#include "app/api/api_context.h"
#include "app/api/network_access.h"
#include "app/managers/storage/storage_keys.h"
#include "app/managers/views/views_manager.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "app/services/single_instance/single_instance.h"
#include "app/services/update/update_check.h"
#include "app/services/update/update_installer.h"
#include "app/startup/startup.h"
#include "app/theme/responsive_utils.h"
#include "support/exchange_double.h"
#include "support/fake_clock.h"
#include "support/fake_window_host.h"
#include "support/free_port.h"
#include "support/memory_secure_store.h"
#include "support/printers.h"
#include "support/recording_ui_bridge.h"
#include "support/service_process.h"
#include "support/startup_environment.h"
#include "support/task_probe.h"
#include "support/test_pki.h"
#include "support/trusted_pki_suite.h"
#include "support/update_signing.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using namespace calvoro::testing;
namespace keys = storage_keys;

// The world of a start: the provisioning double over HTTPS behind the host map, a
// free instance port, and a folder for the cache, the settings and the logs.
class StartupTest : public TrustedPkiSuite {
protected:
    // The double has to listen and the port has to be chosen first, because the environment is
    // built from both. The ASSERTs end the setup early, and gtest then skips the test body.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        provisioning = std::make_unique<ExchangeDouble>(ExchangeDouble::Role::Provisioning, *pki,
                                                        QStringLiteral("prov.test"));
        ASSERT_TRUE(provisioning->listen());
        port = pickFreeTcpPort();
        ASSERT_NE(port, 0);
        QDir().mkpath(cacheDir());
        environment = startupEnvironment(*provisioning, *pki, port, dir.path());
        // The installer's download root follows the cache folder of this process too.
        qputenv("XDG_CACHE_HOME", cacheDir().toLocal8Bit());
    }

    QString cacheDir() const { return dir.filePath(QStringLiteral("cache")); }
    QString markerPath() const { return dir.filePath(QStringLiteral("marker")); }

    // A fake installer: writes its folder's mode and its arguments to the marker, then
    // exits with `code`.
    QByteArray installerScript(int code) const {
        // For exit code 1 the last line reads "exit 1". QString::arg replaces only % followed by
        // digits (or L and digits), so the shell's own %a and %s stay as they are. Each argument
        // goes on a line of its own, which keeps "a b" distinct from two arguments.
        return QStringLiteral("#!/bin/sh\n{ stat -c %a \"$(dirname \"$0\")\"; printf '%s\\n' \"$@\"; } > "
                              "'%1'\nexit %2\n")
            .arg(markerPath())
            .arg(code)
            .toUtf8();
    }
    // Announces a newer version whose installer is signed by `key`.
    void offerSignedUpdate(const SigningKey& key, int exitCode = 0) {
        // The signature covers the script's exact bytes, so a test that wants a bad installer or
        // signature changes them after this call. The key goes into `environment`, so the call
        // also has to come before settings() or a start.
        provisioning->softphoneVersion = QStringLiteral("5.05.10");
        provisioning->installer = installerScript(exitCode);
        provisioning->installerSignature = key.sign(provisioning->installer);
        environment.insert(QStringLiteral("CALVORO_UPDATE_PUBLIC_KEY"), key.publicPem());
    }
    // Also true when the folder was never created, since entryList() is then empty.
    bool downloadRootEmpty() const {
        return QDir(UpdateInstaller::downloadRoot())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
            .isEmpty();
    }

    QTemporaryDir dir;
    std::unique_ptr<ExchangeDouble> provisioning;
    quint16 port = 0;
    QProcessEnvironment environment;
};

// --- In process: main with the fakes ---

class InProcessStart : public StartupTest {
protected:
    // What one buildShell call received, copied so that the test can look at it after the start
    // has ended.
    struct Shell {
        UpdateResult update;
        std::optional<QUrl> link;
    };

    // Runs main to its end; false when it did not end.
    bool start(const QStringList& arguments) {
        // Handed over at this point, so changes a test makes to `environment` later do not reach
        // the start.
        context.environment = environment;
        context.buildShell = [this](const UpdateResult& update, const std::optional<QUrl>& link) {
            events.append(QStringLiteral("shell after %1 window calls").arg(window.calls.size()));
            shells.push_back(Shell{update, link});
        };
        context.initAudioBackend = [this] {
            events.append(QStringLiteral("audio after %1 store calls").arg(store.calls.size()));
        };
        // The probe is kept in a member because the start may still be suspended when the wait
        // gives up. A start that ends by an exception counts as done as well, so callers check
        // failed() separately.
        running.emplace(probe(calvoro::main(arguments, context)));
        return waitUntil([&] { return running->done(); }, 20000);
    }
    ServiceRegistry& registry() { return scope.registry(); }

    MemorySecureStore store;
    FakeWindowHost window;
    FakeProcessControl process;
    RecordingUiBridge ui;
    QtTimerService timers;
    // Goes before what its singletons hold.
    ScopedServiceRegistry scope;
    // Refers to the fakes above, which is why it is declared after them.
    StartupContext context{window, process, ui, timers, store, {}};
    std::vector<Shell> shells;
    QStringList events;
    // Declared last and so destroyed first: the coroutine goes while the context, the registry and
    // the fakes it uses still exist.
    std::optional<TaskProbe<void>> running;
};

// `stored` is the deep link expected in the store after the start, with nullopt for no entry;
// `startLink` is the link the shell should receive, with nullopt for none.
struct ArgumentCase {
    QStringList arguments;
    std::optional<QString> stored;
    std::optional<QString> startLink;
};

class StartArguments : public InProcessStart, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(StartArguments, KeepTheDeepLinkAndHandTheStartLinkToTheShell) {
    const ArgumentCase c = GetParam();
    // An entry from an earlier run. The case without arguments expects it to be gone, the others
    // expect it to be replaced.
    store.entries.insert(keys::kCallDeepLink, QStringLiteral("tel:old"));
    ASSERT_TRUE(start(c.arguments));
    ASSERT_FALSE(running->failed());
    const auto stored = store.entries.find(keys::kCallDeepLink);
    EXPECT_EQ(stored != store.entries.end() ? std::optional<QString>(*stored) : std::nullopt, c.stored);
    ASSERT_EQ(shells.size(), 1u);
    EXPECT_EQ(shells[0].link ? std::optional<QString>(shells[0].link->toString()) : std::nullopt,
              c.startLink);
    EXPECT_EQ(shells[0].update, UpdateResult{});
}

// Storing and linking are separate outcomes. "tel:123" is both stored and handed over as a link,
// and the first of its two arguments is the one kept. "x;tel=1" and "--tel=tel:1 2" are stored as
// they stand but give the shell no link.
INSTANTIATE_TEST_SUITE_P(
    Table, StartArguments,
    ::testing::Values(ArgumentCase{{}, std::nullopt, std::nullopt},
                      ArgumentCase{{"tel:123", "--tel=tel:123"}, QString("tel:123"), QString("tel:123")},
                      ArgumentCase{{"x;tel=1"}, QString("x;tel=1"), std::nullopt},
                      ArgumentCase{{"--tel=tel:1 2"}, QString("--tel=tel:1 2"), std::nullopt}));

TEST_F(InProcessStart, StepsComeInOrder) {
    // Parks the version request, which suspends the start there and lets the test look at what has
    // and has not happened before the check is answered.
    provisioning->hold(QStringLiteral("/getkeyvalue/"));
    context.environment = environment;
    context.buildShell = [this](const UpdateResult& update, const std::optional<QUrl>& link) {
        events.append(QStringLiteral("shell after %1 window calls").arg(window.calls.size()));
        shells.push_back(Shell{update, link});
    };
    // Sampled inside the callback, because afterwards nothing would show whether the port and the
    // session were there before the audio back end or came later.
    context.initAudioBackend = [this] {
        events.append(QStringLiteral("audio listening=%1 session=%2")
                          .arg(int(isTcpPortListening(port)))
                          .arg(int(registry().contains<SipUserProfileSession>())));
    };
    // Not through start(), which would install its own callbacks and wait for an end that cannot
    // come while the request is held.
    running.emplace(probe(calvoro::main({QStringLiteral("tel:5")}, context)));
    // Storage first; the check holds everything after it.
    ASSERT_TRUE(waitUntil([&] { return provisioning->heldCount() == 1; }));
    EXPECT_EQ(store.calls, QStringList{QStringLiteral("write call_deep_link")});
    // The port is bound only after the check has answered, since a running update must leave it
    // free.
    EXPECT_FALSE(isTcpPortListening(port));
    EXPECT_FALSE(registry().contains<UserSession>());
    EXPECT_TRUE(events.isEmpty());
    provisioning->release();
    ASSERT_TRUE(waitUntil([&] { return running->done(); }, 20000));
    // main has ended without an exception, so the lists below are complete up to the shell; the
    // window calls of the last step may still be to come.
    ASSERT_FALSE(running->failed());
    // The server, then the registry in its slots' order (the call history and the
    // voice messages read their stored lists, slot 8 the stored session), the back
    // end, the window of step 9, the shell, then step 13 on a later turn.
    EXPECT_EQ(store.calls.mid(0, 5),
              (QStringList{QStringLiteral("write call_deep_link"), QStringLiteral("read call_history"),
                           QStringLiteral("read voicemail_history"), QStringLiteral("read user_data"),
                           QStringLiteral("read user_sip_account")}));
    // The 4 is the number of window calls made by then: resize, center, minimumSize and
    // allowShowing, compared in full below.
    EXPECT_EQ(events, (QStringList{QStringLiteral("audio listening=1 session=1"),
                                   QStringLiteral("shell after 4 window calls")}));
    EXPECT_TRUE(registry().contains<ResponsiveUtils>());
    EXPECT_TRUE(registry().contains<ViewsManager>());
    EXPECT_TRUE(registry().contains<ApiContext>());
    EXPECT_TRUE(registry().contains<UpdateStatus>());
    EXPECT_EQ(window.calls,
              (QStringList{QStringLiteral("resize:500x750"), QStringLiteral("center"),
                           QStringLiteral("minimumSize:400x550"), QStringLiteral("allowShowing")}));
    // Four calls from before the shell plus the six of the later step make ten. They arrive on a
    // later turn of the event loop, so they have to be waited for.
    ASSERT_TRUE(waitUntil([&] { return window.calls.size() >= 10; }));
    EXPECT_EQ(window.calls.mid(4),
              (QStringList{QStringLiteral("show"), QStringLiteral("raiseAndActivate"),
                           QStringLiteral("minimumSize:400x550"), QStringLiteral("resize:500x750"),
                           QStringLiteral("center"), QStringLiteral("show")}));
    EXPECT_TRUE(window.visible);
}

TEST_F(InProcessStart, WithAnUpdateRunningNoPortIsBoundAndTheFlagFallsWhenItFails) {
    SigningKey key;
    ASSERT_TRUE(key.isValid());
    offerSignedUpdate(key);
    provisioning->installerSignature.clear(); // "<name>.sig" answers 404
    // Keeps the download from failing until the test has seen the start finish with the update
    // still running.
    provisioning->hold(QStringLiteral("/getFile/"));
    ASSERT_TRUE(start({}));
    ASSERT_FALSE(running->failed());
    ASSERT_EQ(shells.size(), 1u);
    // Both flags are set and the optional text is empty: the shell is built while the installer is
    // still being fetched.
    EXPECT_EQ(shells[0].update, (UpdateResult{true, std::nullopt, true}));
    EXPECT_FALSE(isTcpPortListening(port));
    EXPECT_TRUE(registry().contains<UserSession>());
    EXPECT_TRUE(registry().contains<SipUserProfileSession>());
    UpdateStatus& status = registry().get<UpdateStatus>();
    int changes = 0;
    // Connected before the release, so the change caused by the failure cannot be missed.
    QObject::connect(&status, &UpdateStatus::changed, [&] { ++changes; });
    provisioning->release();
    // Binding the port was put off for the update; its failure is what brings the server up.
    ASSERT_TRUE(waitUntil([&] { return isTcpPortListening(port); }));
    EXPECT_EQ(status.result(), UpdateResult{});
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(process.exitCodes.isEmpty());
    EXPECT_FALSE(QFile::exists(markerPath()));
    EXPECT_TRUE(downloadRootEmpty());
}

TEST_F(InProcessStart, MissingSettingsFailTheStartAfterTheServer) {
    // The server comes up without the token but the version request does not go out, so the
    // failure falls between the two: the port listens, the request count is 0 and no shell is
    // built.
    environment.remove(QStringLiteral("CALVORO_APPLICATION_TOKEN"));
    ASSERT_TRUE(start({}));
    EXPECT_TRUE(running->failed());
    EXPECT_TRUE(shells.empty());
    EXPECT_TRUE(isTcpPortListening(port));
    EXPECT_EQ(provisioning->countOf(QStringLiteral("/getkeyvalue/")), 0);
}

// --- The version check and the installer, in process ---

class UpdateCheck : public StartupTest {
protected:
    // Reads `environment` anew on each call, so keys are added or removed before it.
    DeploymentSettings settings() { return DeploymentSettings::load(environment); }

    // Runs one check to its answer. When an update is found the download goes on after this
    // returns, so callers keep `deployment` in a local of their own and then wait for
    // failedUpdates or an exit code.
    UpdateResult check(TimerService& clock, const DeploymentSettings& deployment) {
        auto p = probe(checkForDesktopUpdate(
            UpdateServices{network(), clock, deployment, process, &status, [this] { ++failedUpdates; }}));
        EXPECT_TRUE(waitUntil([&] { return p.done(); }, 20000));
        // A check that timed out or threw gives a result with the text "unfinished", which no test
        // expects, so the caller's comparison fails instead of passing by chance.
        return p.done() && !p.failed() ? p.take() : UpdateResult{true, QStringLiteral("unfinished"), true};
    }
    NetworkAccess& network() {
        // Built on first use rather than in SetUp, so that it sees the environment as the test has
        // changed it.
        if (!_network) _network = std::make_unique<NetworkAccess>(environment);
        return *_network;
    }
    // The names asked of "/getFile/", decoded.
    QStringList fileNames() const {
        // The double keeps the names as they were requested. Decoding turns an escape such as
        // "%2B" back into "+", so a version like 5.05.09+1 can be compared in plain form.
        QStringList out;
        for (const QString& name : provisioning->fileNames)
            out.append(QUrl::fromPercentEncoding(name.toUtf8()));
        return out;
    }

    QtTimerService timers;
    FakeProcessControl process;
    UpdateStatus status;
    int failedUpdates = 0;
    // Last member, so it is destroyed before the timers, the process fake and the status.
    std::unique_ptr<NetworkAccess> _network;
};

struct AnnouncedCase {
    const char* value;
    bool updates;
};

class AnnouncedVersion : public UpdateCheck, public ::testing::WithParamInterface<AnnouncedCase> {};

TEST_P(AnnouncedVersion, UpdatesOnlyForANewerNumber) {
    SigningKey key;
    ASSERT_TRUE(key.isValid());
    environment.insert(QStringLiteral("CALVORO_UPDATE_PUBLIC_KEY"), key.publicPem());
    provisioning->softphoneVersion = QString::fromLatin1(GetParam().value);
    const DeploymentSettings deployment = settings();
    const UpdateResult result = check(timers, deployment);
    // The version is asked for before any file, under a key that names the platform.
    EXPECT_EQ(provisioning->requests().front().path, QStringLiteral("/getkeyvalue/softphone_version_linux"));
    if (!GetParam().updates) {
        EXPECT_EQ(result, UpdateResult{});
        // A download would start after the check has answered, so it is given time to show up
        // before its absence is tested.
        spinFor(100);
        EXPECT_TRUE(provisioning->fileNames.isEmpty());
        return;
    }
    EXPECT_EQ(result, (UpdateResult{true, std::nullopt, true}));
    // The installer "signed" by nobody: its signature is missing, so the flag falls.
    ASSERT_TRUE(waitUntil([&] { return failedUpdates == 1; }));
    // value(0) gives an empty string for an empty list, so a missing request fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(fileNames().value(0), QStringLiteral("calvoro_setup-%1.run").arg(GetParam().value));
    EXPECT_EQ(status.result(), UpdateResult{});
}

// The leading zero matters: 5.05.10 updates and 5.5.10 does not. A suffix as in 5.05.09+1 makes a
// newer version, while a letter, a space or an empty value is no version at all. The last value
// has 40 digits, more than a 64-bit integer can hold, and still has to count as newer.
INSTANTIATE_TEST_SUITE_P(Table, AnnouncedVersion,
                         ::testing::Values(AnnouncedCase{"5.05.10", true}, AnnouncedCase{"5.05.09", false},
                                           AnnouncedCase{"5.5.10", false}, AnnouncedCase{"5.05.09+1", true},
                                           AnnouncedCase{"5.05.1a", false}, AnnouncedCase{"5 05", false},
                                           AnnouncedCase{"", false},
                                           AnnouncedCase{"1234567890123456789012345678901234567890", true}));

TEST_F(UpdateCheck, AFailedCheckIsNoUpdate) {
    const DeploymentSettings deployment = settings();
    // A newer version stands behind each failure, so a check that ignored the bad answer and asked
    // again would find an update and fail the test.
    provisioning->softphoneVersion = QStringLiteral("5.05.10");
    // The body of the 500 carries a higher version on purpose: the status decides, not the
    // content. The next two answers are 200 but hold an array and a number where an object with a
    // string is needed.
    provisioning->failNext(QStringLiteral("/getkeyvalue/"),
                           ExchangeDouble::Answer::json(500, QByteArrayLiteral(R"({"value":"9.9.9"})")));
    EXPECT_EQ(check(timers, deployment), UpdateResult{});
    provisioning->failNext(QStringLiteral("/getkeyvalue/"),
                           ExchangeDouble::Answer::text(200, "[\"5.05.10\"]", "application/json"));
    EXPECT_EQ(check(timers, deployment), UpdateResult{});
    provisioning->failNext(QStringLiteral("/getkeyvalue/"),
                           ExchangeDouble::Answer::json(200, QByteArrayLiteral(R"({"value":51000})")));
    EXPECT_EQ(check(timers, deployment), UpdateResult{});
    // Last, because it takes the double away and leaves the check with no server to reach.
    provisioning->stop();
    EXPECT_EQ(check(timers, deployment), UpdateResult{});
    EXPECT_EQ(failedUpdates, 0);
    EXPECT_TRUE(process.exitCodes.isEmpty());
}

TEST_F(UpdateCheck, AnAnswerHeldPastThreeSecondsIsNoUpdate) {
    const DeploymentSettings deployment = settings();
    provisioning->softphoneVersion = QStringLiteral("5.05.10");
    provisioning->hold(QStringLiteral("/getkeyvalue/"));
    // The limit is measured on this clock, so the test controls it to the millisecond and does not
    // wait three real seconds.
    sip::testing::FakeClock clock;
    auto p = probe(checkForDesktopUpdate(UpdateServices{network(), clock, deployment, process, &status, {}}));
    // The clock moves only once the request has reached the double, so the timeout hits a check
    // that is waiting for its answer.
    ASSERT_TRUE(waitUntil([&] { return provisioning->heldCount() == 1; }));
    clock.advance(2999);
    // Real time for pending events to run; at 2999 ms the check must still be open.
    spinFor(50);
    EXPECT_FALSE(p.done());
    clock.advance(1);
    // Asserted without a wait: reaching 3000 ms ends the check inside advance().
    ASSERT_TRUE(p.done());
    EXPECT_EQ(p.take(), UpdateResult{});
    // The late answer changes nothing.
    provisioning->release();
    spinFor(200);
    EXPECT_TRUE(provisioning->fileNames.isEmpty());
}

TEST_F(UpdateCheck, ASignedInstallerRunsWithTheSettingsArgumentsAndTheProcessEnds) {
    SigningKey key;
    ASSERT_TRUE(key.isValid());
    offerSignedUpdate(key);
    // The quotes group words as in a shell, so this is two arguments, --quiet and "a b", and the
    // marker shows them on two lines.
    environment.insert(QStringLiteral("CALVORO_UPDATE_INSTALLER_ARGUMENTS"),
                       QStringLiteral("--quiet \"a b\""));
    const DeploymentSettings deployment = settings();
    EXPECT_EQ(check(timers, deployment), (UpdateResult{true, std::nullopt, true}));
    ASSERT_TRUE(waitUntil([&] { return !process.exitCodes.isEmpty(); }, 20000));
    EXPECT_EQ(process.exitCodes, QList<int>{0});
    QFile marker(markerPath());
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    // The 700 is the mode of the folder the installer ran from: open to its owner and to nobody
    // else.
    EXPECT_EQ(marker.readAll(), QByteArrayLiteral("700\n--quiet\na b\n"));
    EXPECT_EQ(fileNames(), (QStringList{QStringLiteral("calvoro_setup-5.05.10.run"),
                                        QStringLiteral("calvoro_setup-5.05.10.run.sig")}));
    EXPECT_EQ(failedUpdates, 0);
    EXPECT_EQ(status.result(), (UpdateResult{true, std::nullopt, true}));
    // The installer and its signature are removed after the run as well, not just after a refusal.
    EXPECT_TRUE(downloadRootEmpty());
}

// Ways for an announced update to fail. In all but ExitsOne the installer must not run; there it
// runs and reports failure by its exit code.
enum class Tamper { OneByteChanged, OtherKey, NoSignature, NoKey, KeyDoesNotParse, Redirected, ExitsOne };

class RefusedInstaller : public UpdateCheck, public ::testing::WithParamInterface<Tamper> {};

TEST_P(RefusedInstaller, NothingRunsAndTheFlagFalls) {
    SigningKey key;
    SigningKey other;
    ASSERT_TRUE(key.isValid() && other.isValid());
    // Signs the intact script first; the switch below then spoils one part and leaves the rest
    // valid, so each case has a single reason to fail.
    offerSignedUpdate(key, GetParam() == Tamper::ExitsOne ? 1 : 0);
    switch (GetParam()) {
    case Tamper::OneByteChanged:
        // Index 12 is the "s" of "stat", after the ten bytes of the first line, the brace and a
        // space. Flipping its lowest bit makes it "r", while the length and the signature stay the
        // same.
        provisioning->installer[12] = provisioning->installer[12] ^ 1;
        break;
    case Tamper::OtherKey:
        // A well-formed signature over the right bytes, but the configured public key belongs to
        // `key`.
        provisioning->installerSignature = other.sign(provisioning->installer);
        break;
    case Tamper::NoSignature:
        provisioning->installerSignature.clear();
        break;
    case Tamper::NoKey:
        environment.remove(QStringLiteral("CALVORO_UPDATE_PUBLIC_KEY"));
        break;
    case Tamper::KeyDoesNotParse:
        environment.insert(QStringLiteral("CALVORO_UPDATE_PUBLIC_KEY"),
                           QStringLiteral("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----"));
        break;
    case Tamper::Redirected:
        // The target is on the same host, and the redirect is refused all the same.
        provisioning->redirectNext(QStringLiteral("/getFile/"),
                                   QUrl(QStringLiteral("https://prov.test/getFile/x")));
        break;
    case Tamper::ExitsOne:
        break;
    }
    const DeploymentSettings deployment = settings();
    // The check itself still reports an update, because the refusal comes later, while the
    // installer is fetched, verified or run.
    EXPECT_EQ(check(timers, deployment), (UpdateResult{true, std::nullopt, true}));
    ASSERT_TRUE(waitUntil([&] { return failedUpdates == 1; }, 20000));
    EXPECT_EQ(status.result(), UpdateResult{});
    EXPECT_TRUE(process.exitCodes.isEmpty());
    // The script writes the marker before it exits, so the marker tells whether anything ran at
    // all.
    EXPECT_EQ(QFile::exists(markerPath()), GetParam() == Tamper::ExitsOne);
    EXPECT_TRUE(downloadRootEmpty());
    // Without a usable key nothing could be verified, so not even the download is attempted.
    if (GetParam() == Tamper::NoKey || GetParam() == Tamper::KeyDoesNotParse) {
        EXPECT_TRUE(fileNames().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedInstaller,
                         ::testing::Values(Tamper::OneByteChanged, Tamper::OtherKey, Tamper::NoSignature,
                                           Tamper::NoKey, Tamper::KeyDoesNotParse, Tamper::Redirected,
                                           Tamper::ExitsOne));

// --- Separate processes of the test host ---

class HostProcesses : public StartupTest {
protected:
    // Starts one more host process. Later settings win: the system environment, then the test's,
    // then `extra`, and at the end the offscreen platform, which none of them can override.
    ServiceProcess& host(const QStringList& arguments, QProcessEnvironment extra = {}) {
        auto process = std::make_unique<ServiceProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment.keys())
            env.insert(name, environment.value(name));
        for (const QString& name : extra.keys())
            env.insert(name, extra.value(name));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setEnvironment(env);
        // Numbered by the hosts started so far, so the first writes host0.log and the second
        // host1.log.
        const QString log = dir.filePath(QStringLiteral("host%1.log").arg(hosts.size()));
        EXPECT_TRUE(process->start(QStringLiteral(CALVORO_STARTUP_HOST), arguments, dir.path(), log));
        hosts.push_back(std::move(process));
        // The vector holds pointers, so this reference stays valid when later hosts make it grow.
        return *hosts.back();
    }
    // Matches a whole line, so a longer line that merely contains the text does not count.
    static bool logHas(const ServiceProcess& process, const QString& line) {
        return process.log().split(QLatin1Char('\n')).contains(line);
    }
    static int countOf(const ServiceProcess& process, const QString& line) {
        return int(process.log().split(QLatin1Char('\n')).count(line));
    }
    // Looks for "shell " at the start of a line, which is either the start of the log or just
    // after a line break.
    static bool shellRuns(const ServiceProcess& process) {
        return process.log().contains(QStringLiteral("\nshell ")) ||
               process.log().startsWith(QStringLiteral("shell "));
    }
    // A full first instance, shown and listening.
    ServiceProcess& mainInstance(QProcessEnvironment extra = {}) {
        ServiceProcess& first = host({}, extra);
        // Both are needed: the shell shows that the start got through, the open port that another
        // start can reach this one.
        EXPECT_TRUE(waitUntil([&] { return shellRuns(first) && isTcpPortListening(port); }, 20000))
            << first.logTail().toStdString();
        return first;
    }
    // Sends one chunk on a new connection; gives what came back within the wait.
    QByteArray sendChunk(const QByteArray& chunk, bool expectAnswer) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
            return "no connection";
        socket.write(chunk);
        // Without an expected answer no event loop runs before the local socket is destroyed, so
        // the bytes are pushed out here.
        socket.flush();
        // Four bytes is the length of "Pong".
        if (expectAnswer) waitUntil([&] { return socket.bytesAvailable() >= 4; });
        return socket.readAll();
    }

    // Destroyed before the base class's double and folder, which the processes use while they run.
    std::vector<std::unique_ptr<ServiceProcess>> hosts;
};

TEST_F(HostProcesses, ASecondStartHandsItsLinkOverAndEnds) {
    ServiceProcess& first = mainInstance();
    EXPECT_TRUE(logHas(first, QStringLiteral("shell updating=0 available=0 link=none deep-link=none")));
    // The first instance raises its window during its own start, so the test compares with this
    // count rather than with zero.
    const int raisedBefore = countOf(first, QStringLiteral("window raiseAndActivate"));

    ServiceProcess& second = host({QStringLiteral("tel:123"), QStringLiteral("--tel=tel:123")});
    ASSERT_TRUE(second.waitForExit(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(logHas(second, QStringLiteral("exit 0")));
    EXPECT_FALSE(shellRuns(second)) << second.logTail().toStdString();
    ASSERT_TRUE(waitUntil([&] { return logHas(first, QStringLiteral("home link=tel:123 scheme=tel")); }))
        << first.logTail().toStdString();
    EXPECT_GT(countOf(first, QStringLiteral("window raiseAndActivate")), raisedBefore);

    const int raised = countOf(first, QStringLiteral("window raiseAndActivate"));
    // A start without a link still raises the first window but hands nothing to home, so the link
    // line stays at one.
    ServiceProcess& third = host({});
    ASSERT_TRUE(third.waitForExit(20000));
    EXPECT_EQ(third.exitCode(), 0);
    ASSERT_TRUE(
        waitUntil([&] { return countOf(first, QStringLiteral("window raiseAndActivate")) > raised; }));
    EXPECT_EQ(countOf(first, QStringLiteral("home link=tel:123 scheme=tel")), 1);
    EXPECT_TRUE(first.isRunning());
}

TEST_F(HostProcesses, ASquatterThatNeverAnswersLeavesAFullInstance) {
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, port));
    // Declared after the server, so the sockets are deleted first; the server is their Qt parent
    // and would otherwise delete them a second time.
    std::vector<std::unique_ptr<QTcpSocket>> accepted;
    QObject::connect(&squatter, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = squatter.nextPendingConnection())
            accepted.emplace_back(s);
    });
    ServiceProcess& started = host({QStringLiteral("tel:7")});
    ASSERT_TRUE(waitUntil([&] { return shellRuns(started); }, 20000)) << started.logTail().toStdString();
    // The ping went unanswered until its time limit, after which the start carries on as a full
    // instance without the port.
    EXPECT_TRUE(logHas(started, QStringLiteral("Timeout en attendant \"Pong\".")));
    EXPECT_TRUE(logHas(started, QStringLiteral("shell updating=0 available=0 link=none deep-link=tel:7")));
    EXPECT_TRUE(started.isRunning());
    EXPECT_EQ(accepted.size(), 1u);
}

TEST_F(HostProcesses, TheServerAnswersPingsAndPassesOnlyWholeLinks) {
    ServiceProcess& first = mainInstance();
    // The trailing line break does not keep the message from being taken as a ping.
    EXPECT_EQ(sendChunk("Ping\n", true), QByteArrayLiteral("Pong"));
    // Two messages in one chunk match neither rule.
    EXPECT_EQ(sendChunk("Pingtel:123", false), QByteArray());
    // "tel=" reaches home without the scheme.
    sendChunk("tel=123", false);
    // What follows "tel=" is passed on alone, so the link is "123" and has no scheme.
    ASSERT_TRUE(waitUntil([&] { return logHas(first, QStringLiteral("home link=123 scheme=none")); }))
        << first.logTail().toStdString();
    EXPECT_FALSE(first.log().contains(QStringLiteral("home link=tel:123")));
}

TEST_F(HostProcesses, ALinkWhileHomeIsNotMountedIsDropped) {
    QProcessEnvironment noHome;
    noHome.insert(QStringLiteral("CALVORO_HOST_HOME"), QStringLiteral("0"));
    ServiceProcess& first = mainInstance(noHome);
    sendChunk("tel:555", false);
    // A ping after it is served, so the link was read before.
    EXPECT_EQ(sendChunk("Ping", true), QByteArrayLiteral("Pong"));
    // Leaves the host time to write a line for the link, had it wrongly reached home.
    spinFor(100);
    EXPECT_FALSE(first.log().contains(QStringLiteral("home link")));
}

TEST_F(HostProcesses, ASignedUpdateEndsTheProcessWithZero) {
    SigningKey key;
    ASSERT_TRUE(key.isValid());
    offerSignedUpdate(key);
    ServiceProcess& started = host({});
    // The host process ends itself once the installer has succeeded, hence the wait for its exit
    // and not for a shell.
    ASSERT_TRUE(started.waitForExit(30000)) << started.logTail().toStdString();
    EXPECT_EQ(started.exitCode(), 0);
    EXPECT_TRUE(logHas(started, QStringLiteral("exit 0")));
    EXPECT_TRUE(QFile::exists(markerPath()));
}

TEST_F(HostProcesses, AFailedUpdateBringsTheServerUpForLaterStarts) {
    SigningKey key;
    SigningKey other;
    ASSERT_TRUE(key.isValid() && other.isValid());
    offerSignedUpdate(key);
    provisioning->installerSignature = other.sign(provisioning->installer);
    // Held until the shell runs, so that the shell hears the flag fall.
    provisioning->hold(QStringLiteral("/getFile/"));
    ServiceProcess& first = host({});
    ASSERT_TRUE(waitUntil([&] { return shellRuns(first); }, 20000)) << first.logTail().toStdString();
    // The audio step runs with the port still unbound, because the update is in progress.
    EXPECT_TRUE(logHas(first, QStringLiteral("audio-backend listening=0")));
    provisioning->release();
    ASSERT_TRUE(waitUntil(
        [&] { return logHas(first, QStringLiteral("update-status updating=0 available=0")); }, 30000))
        << first.logTail().toStdString();
    EXPECT_TRUE(logHas(first, QStringLiteral("shell updating=1 available=1 link=none deep-link=none")));
    ASSERT_TRUE(waitUntil([&] { return isTcpPortListening(port); }));
    EXPECT_FALSE(QFile::exists(markerPath()));

    // Back to a version that is not newer; otherwise the second start would begin an update of its
    // own instead of handing over its link.
    provisioning->softphoneVersion = QStringLiteral("5.05.09");
    ServiceProcess& second = host({QStringLiteral("tel:123")});
    ASSERT_TRUE(second.waitForExit(20000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return logHas(first, QStringLiteral("home link=tel:123 scheme=tel")); }));
}

TEST_F(HostProcesses, ADebugLogOfAWholeStartHoldsNoSecret) {
    const QString token = QStringLiteral("tok-SECRET-4a7c91");
    const QString refresh = QStringLiteral("refresh-SECRET-88e2");
    const QString lookup = ExchangeDouble::lookupKey(QStringLiteral("claire"), QStringLiteral("pw-claire"));
    QFile stored(dir.filePath(QStringLiteral("store.json")));
    ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
    // The stored values are themselves JSON texts, so their quotes are escaped inside the outer
    // object. The three-argument arg() fills the places in one pass, so a percent sign in a value
    // is not taken for another place.
    stored.write(
        QStringLiteral(R"({"user_data":"{\"token_type\":1,\"token\":\"%1\",\"refresh_token\":\"%2\",)"
                       R"(\"domain_name\":\"pbx.test\"}","user_sip_account":"{\"password\":\"sip-SECRET-1\",)"
                       R"(\"device\":\"1001\",\"label\":\"A\"}","user_credential":"%3"})")
            .arg(token, refresh, lookup)
            .toUtf8());
    // Closing writes the buffered data out before the host opens the file.
    stored.close();
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("CALVORO_HOST_STORE"), stored.fileName());
    extra.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("calvoro.*.debug=true"));
    ServiceProcess& first = mainInstance(extra);
    // The second "show" is the last window call of a start, so the log read next covers the whole
    // of it.
    ASSERT_TRUE(waitUntil([&] { return countOf(first, QStringLiteral("window show")) >= 2; }));
    const QString log = first.log();
    // Proves that debug output reaches the log; without it the checks below would pass on a log
    // that is merely silent.
    EXPECT_TRUE(log.contains(QStringLiteral("calvoro.ui: Start arguments"))) << "the debug log is on";
    // Covers the secrets from the store and also the application token and credential key from the
    // environment.
    for (const QString& secret :
         {token, refresh, QStringLiteral("sip-SECRET-1"), kStartupAppToken, kStartupCredentialKey, lookup})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
}

} // namespace
} // namespace calvoro

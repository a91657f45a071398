// The memory a call costs with its screens: the program's call layer (CallSession on
// the product's facade, registered over secure WebSocket at a Kamailio of the
// benchmark's own, real media on a WebRTC engine) with home's call view and call
// screen, calling an agent that answers (tests/support/facade_agents.h).
//
//   BM_CallScreenMemory   per iteration one call: placed, shown, media both ways for
//                         a second, hung up, the view gone. Counters (KiB): rss_idle
//                         and pss_idle before the first call, rss_call and pss_call
//                         during the last one, rss_after and pss_after once it ended;
//                         call_growth_KiB, what the last call added to the resident
//                         size of the program idle after the call before it (goal: at
//                         most 20 MB), and first_call_growth_KiB, the same for the
//                         first call (media libraries loaded, the screen built), and
//                         screen_built_KiB, what the view and its screen added when
//                         they first showed, before the call left; also printed.
//
// The exchange, the agent and the program's registration are set up once per process
// and not measured. The agent lives in the same process: the figures during a call
// hold both ends' media (two peer connections on the one engine), an upper bound of
// the program's own.
#include "app/managers/media/user_media_manager.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/call/call_session.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "app/models/sip/sip_session.h"
#include "app/service_registry.h"
#include "platform/webrtc/gst_peer_connection.h"
#include "support/call_service_steps.h"
#include "support/facade_agents.h"
#include "support/memory_secure_store.h"
#include "support/process_memory.h"
#include "support/recording_audio_player.h"
#include "support/recording_ui_bridge.h"
#include "support/task_probe.h"
#include "support/wait_until.h"
#include "views/call/call_screen_widget.h"
#include "views/call/call_view.h"
#include "views/kit/action_button.h"
#include "widgets_bench_main.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <cstdio>
#include <memory>

namespace {

using namespace calvoro;
using namespace calvoro::testing;

constexpr int kStepMs = 20000;
constexpr int kMediaMs = 1000;

// Proportional set size of the whole process (KiB), -1 where the kernel tells none.
qint64 pssKb() {
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : rollup.readAll().split('\n'))
        if (line.startsWith("Pss:")) return line.mid(4).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

std::uint64_t packetsIn(const std::shared_ptr<sip::SipCall>& call) {
    const auto stats = FacadeAgents::stats(call);
    return stats ? stats->packetsReceived : 0;
}

// The program beside one answering agent, made at the first run and ended by main
// while the event loop still exists.
struct World {
    FacadeAgents agents{QStringList{QStringLiteral("0612")}, QStringList{QStringLiteral("1001")}};
    MemorySecureStore store;
    QtTimerService timers;
    SecureStorageManager storage{store, timers};
    RecordingUiBridge ui;
    RecordingAudioBackend sounds;
    ScopedServiceRegistry scope;
    CallSession* calls = nullptr;
    QWidget home;
    HomeCallView* view = nullptr;
    // The resident size once the view first showed, before its call was placed.
    qint64 shownRssKb = -1;

    std::optional<std::string> start() {
        agents.kamailio().setAppToken(QStringLiteral("AppTok-bench"));
        if (!agents.start()) return agents.error().toStdString();
        agents.agent(0).autoAnswer = true;
        UserMediaManager::instance().setBackend(sounds.factory(), [](const QString& asset) { return asset; });
        AccountData token;
        token.tokenType = 1;
        token.token = agents.kamailio().bearerToken();
        token.refreshToken = QStringLiteral("refresh-bench");
        const KamailioFixture::Account& own = agents.kamailio().accounts().last();
        scope.registry().put(std::make_unique<UserSession>(
            storage, token, SipAccount{own.password, own.user, QStringLiteral("Desk")}));
        SipUserProfile profile;
        profile.domaine = QStringLiteral("127.0.0.1");
        profile.wss_port = agents.kamailio().port();
        profile.name = QStringLiteral("Bench");
        scope.registry().put(std::make_unique<SipUserProfileSession>()).setSipSession(profile);
        sip::FacadeServices services;
        services.peerConnections = &agents.engine();
        services.userMedia = &agents.engine();
        calls = &scope.registry().put(std::make_unique<CallSession>(
            CallSessionServices{storage, timers, ui, nullptr, sipUaHelperFactory(timers, services),
                                QStringLiteral("AppTok-bench"), &agents.engine()}));
        if (!startCallServiceAndRegister(*calls, kStepMs)) return "the program did not register";
        home.resize(500, 750);
        view = new HomeCallView(
            CallViewServices{{*calls, timers, nullptr, nullptr, QLocale(QLocale::English)}, nullptr, {}},
            home);
        home.show();
        return std::nullopt;
    }
    ~World() {
        if (calls) {
            auto cleared = probe(calls->clearSipUA(true));
            waitUntil([&] { return cleared.done(); }, kStepMs);
        }
        UserMediaManager::instance().setBackend({}, {});
    }

    // One call shown, with media both ways for a while; false when it did not come up.
    std::optional<std::string> callUp() {
        calls->setHasCallStarted(true);
        spinFor(200);
        if (shownRssKb < 0) shownRssKb = residentMemory().residentKb;
        sip::CallRequest request;
        request.voiceonly = true;
        if (!calls->sipUAHelper()->call(QStringLiteral("0612"), request)) return "call() refused";
        const bool up = waitUntil(
            [&] {
                const auto shown = view->screen() ? view->screen()->state().displayedCall() : nullptr;
                const auto far = agents.agent(0).lastCall();
                return shown && far && packetsIn(shown) > 0 && packetsIn(far->call) > 0;
            },
            kStepMs);
        if (!up) return "no media both ways";
        spinFor(kMediaMs);
        return std::nullopt;
    }
    std::optional<std::string> hangUp() {
        view->screen()->button(CallButton::hangup)->click();
        const bool over = waitUntil(
            [&] { return agents.agent(0).lastCall()->over() && calls->calls().empty() && !view->isActive(); },
            kStepMs);
        return over ? std::nullopt : std::optional<std::string>("the call did not end");
    }
};

std::unique_ptr<World> shared;

World* world() {
    static bool tried = false;
    if (!tried) {
        tried = true;
        calvoro::bench::atBenchmarksEnd([] { shared.reset(); });
        shared = std::make_unique<World>();
        if (auto failure = shared->start()) {
            std::fprintf(stderr, "no call world: %s\n", failure->c_str());
            shared.reset();
        }
    }
    return shared.get();
}

void BM_CallScreenMemory(benchmark::State& state) {
    World* w = world();
    if (!w) {
        state.SkipWithError("no call world");
        return;
    }
    spinFor(500);
    const qint64 rssIdle = residentMemory().residentKb;
    const qint64 pssIdle = pssKb();
    qint64 rssBefore = rssIdle, rssCall = -1, pssCall = -1, rssAfter = -1, pssAfter = -1, firstGrowth = -1;
    for (auto _ : state) {
        if (auto failure = w->callUp()) {
            state.SkipWithError(failure->c_str());
            return;
        }
        rssCall = residentMemory().residentKb;
        pssCall = pssKb();
        if (firstGrowth < 0) firstGrowth = rssCall - rssIdle;
        if (auto failure = w->hangUp()) {
            state.SkipWithError(failure->c_str());
            return;
        }
        spinFor(500);
        rssBefore = rssAfter < 0 ? rssIdle : rssAfter;
        rssAfter = residentMemory().residentKb;
        pssAfter = pssKb();
    }
    // The last call against the idle program that has made calls before (the first
    // call also loads the media libraries and builds the screen once).
    const qint64 warmGrowth = rssCall - rssBefore;
    state.counters["rss_idle"] = double(rssIdle);
    state.counters["pss_idle"] = double(pssIdle);
    state.counters["rss_call"] = double(rssCall);
    state.counters["pss_call"] = double(pssCall);
    state.counters["rss_after"] = double(rssAfter);
    state.counters["pss_after"] = double(pssAfter);
    state.counters["first_call_growth_KiB"] = double(firstGrowth);
    state.counters["call_growth_KiB"] = double(warmGrowth);
    state.counters["screen_built_KiB"] = double(w->shownRssKb - rssIdle);
    std::printf(
        "memory (KiB): idle rss %lld pss %lld; during the last call rss %lld pss %lld; after it rss %lld "
        "pss %lld; a call adds %lld to the idle program that has called before, the first call %lld "
        "(of which %lld the view and its screen built before the call left) (goal: at most 20480 during a "
        "call)\n",
        qlonglong(rssIdle), qlonglong(pssIdle), qlonglong(rssCall), qlonglong(pssCall), qlonglong(rssAfter),
        qlonglong(pssAfter), qlonglong(warmGrowth), qlonglong(firstGrowth),
        qlonglong(w->shownRssKb - rssIdle));
}
BENCHMARK(BM_CallScreenMemory)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

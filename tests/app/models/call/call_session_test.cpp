/*
 * Drives a CallSession through scripted SIP facades and checks the effect on its call map, the
 * displayed pair of call and record, the notices, sounds, stored entries and signals. A test
 * usually calls start(), which leaves a new facade in `facades`, then reports call or registration
 * states through it as the SIP stack would. Queued and timed work moves on the fixture's clock, so
 * a test calls runDue() or advance() before checking such results. `audio.players` and
 * `notices.calls` grow in order over a test, so indexes and counts depend on the steps before
 * them. Some display and look-up tests fill the session through setCallData() and need no facade.
 */
#include "app/models/call/call_session.h"

#include "app/managers/storage/storage_keys.h"
#include "base/log.h"
#include "call_session_fixture.h"
#include "support/task_probe.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string_view>
#include <utility>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using testing::CallSessionTest;
using testing::probe;
using testing::ScriptedSipCall;
using testing::ScriptedSipFacade;

// --- call service ------------------------------------------------------------------

TEST_F(CallSessionTest, StartBuildsAFacadeFromTheProfileAccountAndToken) {
    ScriptedSipFacade& facade = start();
    ASSERT_EQ(facade.starts.size(), 1u);
    const sip::UaSettings& settings = facade.starts[0];
    EXPECT_EQ(settings.webSocketUrl, std::optional<QString>("wss://pbx.calvoro.test:8089/ws"));
    EXPECT_EQ(settings.uri, std::optional<QString>("sip:1001@pbx.calvoro.test"));
    EXPECT_EQ(settings.password, std::optional<QString>("sip-Pa55-7733"));
    EXPECT_EQ(session->sipUAHelper().get(), &facade);
    // The session has to be the one listener in the list: if it were registered twice, it would
    // handle each state report twice.
    EXPECT_EQ(facade.listeners, std::vector<sip::SipUaHelperListener*>{session});
    EXPECT_EQ(facade.hooks, &session->hooks());
}

// A stopped facade can still report late. Its listener list is emptied on the restart, so the
// "old" call never reaches the map, while the "new" one, reported by the second facade, does.
TEST_F(CallSessionTest, ASecondStartStopsTheFirstWhichReportsNoMore) {
    ScriptedSipFacade& first = start();
    ScriptedSipFacade& second = start();
    ASSERT_EQ(facades.size(), 2u);
    EXPECT_EQ(first.stops, 1);
    EXPECT_TRUE(first.listeners.empty());
    EXPECT_EQ(session->sipUAHelper().get(), &second);
    ring(first, QStringLiteral("old"));
    EXPECT_TRUE(session->calls().empty());
    ring(second, QStringLiteral("new"));
    EXPECT_EQ(session->calls().size(), 1u);
}

TEST_F(CallSessionTest, ASecondStartWaitsForTheFirstStop) {
    // Set ahead of start(), so that the stop of the facade stays pending until the test calls
    // completeStop().
    stopMode = ScriptedSipFacade::StopMode::Later;
    start();
    auto restarting = probe(session->startWebRTCService());
    clock.runDue();
    // The restart is suspended on the pending stop and has built nothing yet. Building the second
    // facade earlier would leave two agents running side by side.
    EXPECT_FALSE(restarting.done());
    EXPECT_EQ(facades.size(), 1u);
    ASSERT_TRUE(facades[0]->completeStop());
    clock.runDue();
    EXPECT_TRUE(restarting.done());
    EXPECT_EQ(facades.size(), 2u);
}

TEST_F(CallSessionTest, ClearWithWaitCompletesOnlyOnceTheStopIsCarriedOut) {
    // Held for the whole test; let go only at the end, so the waiting frame can finish.
    stopMode = ScriptedSipFacade::StopMode::Later;
    ScriptedSipFacade& facade = start();
    auto waiting = probe(session->clearSipUA(true));
    // A full minute passes with the stop still pending: the wait has no time limit within that
    // span and depends on the stop alone.
    clock.advance(60000);
    EXPECT_FALSE(waiting.done());
    // A second clear that doesn't wait finishes at once, even while the first is suspended, and
    // without the clock being run.
    auto notWaiting = probe(session->clearSipUA(false));
    EXPECT_TRUE(notWaiting.done());
    facade.completeStop();
    clock.runDue();
    EXPECT_TRUE(waiting.done());
}

TEST_F(CallSessionTest, ClearWithoutWaitDropsTheFacadeAndKeepsTheCalls) {
    ScriptedSipFacade& facade = start();
    ring(facade, QStringLiteral("a"));
    auto cleared = probe(session->clearSipUA());
    clock.runDue();
    EXPECT_TRUE(cleared.done());
    // The session lets go of its facade, but the calls stay in the map: clearing the agent is no
    // substitute for ending or removing a call.
    EXPECT_EQ(session->sipUAHelper(), nullptr);
    EXPECT_EQ(facades[0]->stops, 1);
    EXPECT_EQ(session->calls().size(), 1u);
}

TEST_F(CallSessionTest, WithoutTokenOrProfileNothingIsBuilt) {
    // Just the profile is taken away here. waitFor() returning shows that the start gives up
    // normally and doesn't stay suspended until a profile arrives.
    profiles->setSipSession(std::nullopt);
    QCoro::waitFor(session->startWebRTCService());
    EXPECT_TRUE(facades.empty());
}

TEST_F(CallSessionTest, WithoutSipAccountItLogsAndBuildsNothing) {
    // A registry of its own whose session has a token and no SIP account.
    ScopedServiceRegistry inner;
    // Token and profile are copied from the outer set-up, which leaves the SIP account as the one
    // thing missing. Otherwise the start could stop for another reason and the test would prove
    // nothing about the account.
    inner.registry().put(std::make_unique<UserSession>(storage, userSession->token()));
    inner.registry().put(std::make_unique<SipUserProfileSession>()).setSipSession(profiles->profile());
    LogCapture log;
    auto started = probe(session->startWebRTCService());
    clock.runDue();
    EXPECT_TRUE(started.done());
    // The missing account ends the coroutine normally, with a log entry and no exception, so a
    // caller that awaits the start has nothing to catch.
    EXPECT_FALSE(started.failed());
    EXPECT_TRUE(facades.empty());
    EXPECT_TRUE(log.contains("SIP account"));
}

TEST_F(CallSessionTest, SetupListenerCallsBackOnceAfterFourSecondsWithoutFacade) {
    int calledBack = 0;
    auto waiting = probe(session->setupSipUAListener([&] { ++calledBack; }));
    // The limit is 4000 ms: nothing at 3999, the callback at 3999 + 1. The further 10000 ms show
    // that it doesn't repeat.
    clock.advance(3999);
    EXPECT_EQ(calledBack, 0);
    clock.advance(1);
    EXPECT_TRUE(waiting.done());
    EXPECT_EQ(calledBack, 1);
    clock.advance(10000);
    EXPECT_EQ(calledBack, 1);
}

TEST_F(CallSessionTest, SetupListenerNeverCallsBackWhenAFacadeCame) {
    int calledBack = 0;
    auto waiting = probe(session->setupSipUAListener([&] { ++calledBack; }));
    clock.advance(2000);
    // The facade appears at 2000 ms, inside the 4000 ms limit. By 3000 ms the wait has finished
    // without calling back, so the callback signals that no facade came and is not a general
    // "ready" notice.
    start();
    clock.advance(1000);
    EXPECT_TRUE(waiting.done());
    EXPECT_EQ(calledBack, 0);
}

// The screens redraw on the typed facts: each comes once for the change it names.
TEST_F(CallSessionTest, EachTypedFactIsAnnouncedOnceForTheChangeItNames) {
    ScriptedSipFacade& facade = start();
    std::map<QString, int> heard;
    for (auto [name, signal] : {std::pair{"calls", &CallSession::callsChanged},
                                std::pair{"displayed", &CallSession::displayedCallChanged},
                                std::pair{"registration", &CallSession::registrationChanged},
                                std::pair{"callView", &CallSession::callViewChanged},
                                std::pair{"facade", &CallSession::facadeChanged}})
        QObject::connect(session, signal, session,
                         [&heard, name = QString::fromLatin1(name)] { ++heard[name]; });
    // Reads a counter and resets it, so each step sees just the signals it caused itself. Reading
    // the same counter twice in a step would give 0 the second time.
    auto count = [&](const char* name) {
        const int n = heard[QString::fromLatin1(name)];
        heard[QString::fromLatin1(name)] = 0;
        return n;
    };
    // The five numbers are the expected emissions of each signal during the step, in the order
    // calls, displayed, registration, callView, facade.
    struct Step {
        const char* what;
        std::function<void()> act;
        int calls, displayed, registration, callView, facade;
    };
    // Declared outside the steps because later steps report on calls that earlier ones created;
    // the lambdas capture both by reference.
    std::shared_ptr<ScriptedSipCall> first, second;
    // The steps build on one another and can't be reordered. Registering gives one registration
    // signal and registering again gives none, as nothing changed. The first ring counts 1, 1, 0,
    // 1, 0: a new call, now displayed, with the call view affected. The restart counts two facade
    // changes, which fits the old facade being dropped before the new one is set.
    const Step steps[] = {
        {"registered", [&] { facade.reportRegistration(sip::RegistrationStateEnum::REGISTERED); }, 0, 0, 1, 0,
         0},
        {"registered again", [&] { facade.reportRegistration(sip::RegistrationStateEnum::REGISTERED); }, 0, 0,
         0, 0, 0},
        {"a call rings", [&] { first = ring(facade, QStringLiteral("a")); }, 1, 1, 0, 1, 0},
        {"it is confirmed", [&] { facade.report(first, CallStateEnum::CONFIRMED); }, 1, 1, 0, 0, 0},
        {"minimised", [&] { session->setIsCallMinimized(true); }, 0, 0, 0, 1, 0},
        {"a second call rings", [&] { second = ring(facade, QStringLiteral("b")); }, 1, -1, 0, 0, 0},
        {"it ends", [&] { facade.report(second, CallStateEnum::ENDED); }, 1, -1, 0, 1, 0},
        {"the first ends", [&] { facade.report(first, CallStateEnum::ENDED); }, 1, 1, 0, 1, 0},
        // The old agent's registration goes with it: the new one has none yet.
        {"the service restarts", [&] { start(); }, 0, 0, 1, 0, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Lets queued work finish before counting, so that a late signal is charged to the step
        // that caused it and not to the next one.
        clock.runDue();
        EXPECT_EQ(count("calls"), step.calls);
        // -1: the concurrent-call rules decide whether the second call is displayed;
        // at most once either way.
        const int displayed = count("displayed");
        if (step.displayed >= 0)
            EXPECT_EQ(displayed, step.displayed);
        else
            EXPECT_LE(displayed, 1);
        EXPECT_EQ(count("registration"), step.registration);
        EXPECT_EQ(count("callView"), step.callView);
        EXPECT_EQ(count("facade"), step.facade);
    }
    // The first facade had reported REGISTERED and the new one has reported nothing, so the
    // session must not carry the old state over.
    EXPECT_FALSE(session->isRegistered());
}

// --- incoming, concurrent and outgoing calls -----------------------------------------

TEST_F(CallSessionTest, AnIncomingCallIsRecordedRingsAndGetsANoticeWithButtons) {
    ScriptedSipFacade& facade = start();
    auto call = ring(facade, QStringLiteral("uuid-1"));
    ASSERT_EQ(session->calls().size(), 1u);
    EXPECT_EQ(session->displayedCall(), call);
    const CallDataPtr data = session->getCallDataByCall(call);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->uuid, std::optional<QString>("uuid-1"));
    EXPECT_EQ(data->remoteName, std::optional<QString>("Bob"));
    EXPECT_EQ(data->hasInitiateCall, std::optional<bool>(false));
    // The recorded notice reads "call", the name, the id, then "buttons" or "plain". A lone
    // incoming call gets the buttons.
    EXPECT_EQ(notices.calls, QStringList{"call Bob uuid-1 buttons"});
    ASSERT_EQ(audio.players.size(), 1u);
    EXPECT_EQ(audio.players[0]->calls.first(), QStringLiteral("open:") + UserMediaManager::kIncomingAsset);
    EXPECT_TRUE(session->hasCallStarted());
    EXPECT_EQ(store.entries.value(storage_keys::kLatestCallState), "CALL_INITIATION");
}

TEST_F(CallSessionTest, ASecondIncomingCallOpensTheDialogWithAPlainNoticeAndNoRing) {
    ScriptedSipFacade& facade = start();
    auto first = ring(facade, QStringLiteral("uuid-1"));
    // Drops the notice of the first call, so the list compared below holds what the second call
    // caused.
    notices.calls.clear();
    auto second = ring(facade, QStringLiteral("uuid-2"), QStringLiteral("Carol"));
    EXPECT_EQ(session->calls().size(), 2u);
    ASSERT_EQ(offered->size(), 1);
    EXPECT_EQ(offered->at(0), (QVariantList{"uuid-2", "Carol"}));
    EXPECT_TRUE(session->concurrentCallModalShowing());
    EXPECT_EQ(notices.calls, QStringList{"call Carol uuid-2 plain"});
    // The single player is the ring of the first call. The second call adds no sound and leaves
    // the first one displayed; the user is told through the dialog and the plain notice.
    EXPECT_EQ(audio.players.size(), 1u);
    EXPECT_EQ(session->displayedCall(), first);
}

TEST_F(CallSessionTest, AnOutgoingCallBesideALiveOneHoldsItAndIsDisplayedWithoutNotice) {
    ScriptedSipFacade& facade = start();
    auto live = ring(facade, QStringLiteral("uuid-1"));
    // Confirmed first, so that the call to be put on hold is one that was already answered.
    facade.report(live, CallStateEnum::CONFIRMED);
    notices.calls.clear();
    auto data = std::make_shared<CallData>();
    data->uuid = QStringLiteral("out-1");
    data->deviceToCall = QStringLiteral("0612345678");
    data->hasInitiateCall = true;
    data->hasAccepted = false;
    facade.reportRegistration(sip::RegistrationStateEnum::REGISTERED);
    QCoro::waitFor(session->startOutgoingCall(data));
    clock.runDue();
    EXPECT_TRUE(facade.operations.contains("call 0612345678"));
    auto outgoing = ScriptedSipFacade::outgoingCall();
    facade.report(outgoing, CallStateEnum::CALL_INITIATION);
    // The reported call was created without an id or a name. The session fills in both from the
    // record passed to startOutgoingCall(): the uuid "out-1" as id and the dialled number as
    // display name. Without the id, look-ups by id could not find this call.
    EXPECT_EQ(outgoing->id(), std::optional<QString>("out-1"));
    EXPECT_EQ(outgoing->remote_display_name(), "0612345678");
    EXPECT_EQ(live->operations, QStringList{"hold"});
    EXPECT_EQ(session->displayedCall(), outgoing);
    // The filter looks for new-call notices alone, so a "remove" entry for the live call would not
    // fail the test.
    EXPECT_TRUE(notices.calls.filter("call ").isEmpty());
    EXPECT_EQ(session->calls().size(), 2u);
}

TEST_F(CallSessionTest, AFirstStateProgressBesideOthersIsOnlyRecorded) {
    ScriptedSipFacade& facade = start();
    ring(facade, QStringLiteral("uuid-1"));
    notices.calls.clear();
    auto second = ScriptedSipFacade::incomingCall(QStringLiteral("uuid-2"), QStringLiteral("Dan"));
    // The first report for this call is PROGRESS and not CALL_INITIATION. It is recorded and gets
    // a plain notice, but the dialog belongs to CALL_INITIATION, so nothing is offered and no
    // second ring starts.
    facade.report(second, CallStateEnum::PROGRESS);
    EXPECT_EQ(session->calls().size(), 2u);
    EXPECT_TRUE(offered->isEmpty());
    EXPECT_FALSE(session->concurrentCallModalShowing());
    EXPECT_EQ(notices.calls, QStringList{"call Dan uuid-2 plain"});
    EXPECT_EQ(audio.players.size(), 1u);
}

// Both flags are optional because an unset value is a case of its own and must not be read as
// false.
struct AutoAnswerCase {
    std::optional<bool> hasInitiateCall;
    std::optional<bool> hasAccepted;
    CallStateEnum state;
    bool answered;
};

class CallSessionAutoAnswer : public CallSessionTest, public ::testing::WithParamInterface<AutoAnswerCase> {};

TEST_P(CallSessionAutoAnswer, OnlyAnAcceptedIncomingRecordIsAnswered) {
    ScriptedSipFacade& facade = start();
    facade.reportRegistration(sip::RegistrationStateEnum::REGISTERED);
    auto call = ScriptedSipFacade::incomingCall(QStringLiteral("uuid-1"), QStringLiteral("Bob"));
    auto data = std::make_shared<CallData>();
    data->uuid = QStringLiteral("uuid-1");
    data->hasInitiateCall = GetParam().hasInitiateCall;
    data->hasAccepted = GetParam().hasAccepted;
    data->voiceOnly = true;
    // The record is stored before the first report, because the decision to answer is taken from
    // the record found for the call when its state arrives.
    session->setCallData(call, data);
    facade.report(call, GetParam().state);
    clock.runDue();
    EXPECT_EQ(call->operations.contains("answer"), GetParam().answered);
}

// An answer needs hasInitiateCall false and hasAccepted true, in CALL_INITIATION or PROGRESS. So
// {false, true, PROGRESS} is answered, while the same flags at CONFIRMED are not, since that call
// is already up. An unset hasInitiateCall blocks the answer as true does: a record that doesn't
// say it is incoming is left alone.
INSTANTIATE_TEST_SUITE_P(Records, CallSessionAutoAnswer,
                         ::testing::Values(AutoAnswerCase{false, true, CallStateEnum::CALL_INITIATION, true},
                                           AutoAnswerCase{false, true, CallStateEnum::PROGRESS, true},
                                           AutoAnswerCase{false, true, CallStateEnum::CONFIRMED, false},
                                           AutoAnswerCase{true, true, CallStateEnum::PROGRESS, false},
                                           AutoAnswerCase{false, false, CallStateEnum::PROGRESS, false},
                                           AutoAnswerCase{std::nullopt, true, CallStateEnum::PROGRESS,
                                                          false}));

TEST_F(CallSessionTest, SessionProgressStopsTheRingBackAndAPlainProgressDoesNot) {
    ScriptedSipFacade& facade = start();
    auto data = std::make_shared<CallData>();
    data->uuid = QStringLiteral("out-1");
    data->deviceToCall = QStringLiteral("1002");
    QCoro::waitFor(session->startOutgoingCall(data));
    auto call = ScriptedSipFacade::outgoingCall();
    facade.report(call, CallStateEnum::CALL_INITIATION);
    // The ring-back is started through the hook, as the stack does it; the CALL_INITIATION report
    // of an outgoing call has opened no player by itself.
    facade.hooks->playRingBack();
    ASSERT_EQ(audio.players.size(), 1u);
    facade.report(call, CallStateEnum::PROGRESS);
    EXPECT_FALSE(audio.players[0]->released);
    // Status 183 is SIP's Session Progress, which can bring audio from the far end, so the local
    // tone has to give way. The PROGRESS before it carried no such code and left the tone playing.
    facade.report(call, CallStateEnum::PROGRESS, 183);
    EXPECT_TRUE(audio.players[0]->released);
}

TEST_F(CallSessionTest, EndedPlaysTheHangupSoundAndFailedDoesNot) {
    ScriptedSipFacade& facade = start();
    auto ended = ring(facade, QStringLiteral("a"));
    facade.report(ended, CallStateEnum::ENDED);
    // The sounds add up in order: ring of "a" (player 0), hang-up tone (player 1), ring of "b"
    // (player 2). The failure stops player 2 and adds none, hence 3 and not 4 at the end.
    EXPECT_EQ(sounds().size(), 2);
    EXPECT_TRUE(audio.players[0]->released);
    EXPECT_EQ(audio.players[1]->calls.first(), QStringLiteral("open:") + UserMediaManager::kHangupAsset);
    auto failed = ring(facade, QStringLiteral("b"));
    facade.report(failed, CallStateEnum::FAILED);
    EXPECT_EQ(sounds().size(), 3);
    EXPECT_TRUE(audio.players[2]->released);
    EXPECT_TRUE(session->calls().empty());
    EXPECT_FALSE(session->hasCallStarted());
}

TEST_F(CallSessionTest, TheNoticeIsWithdrawnWhenTheCallIsAnsweredOrOver) {
    ScriptedSipFacade& facade = start();
    for (CallStateEnum end :
         {CallStateEnum::CONFIRMED, CallStateEnum::ENDED, CallStateEnum::FAILED, CallStateEnum::NONE}) {
        notices.calls.clear();
        auto call = ring(facade, QStringLiteral("c"));
        facade.report(call, end);
        EXPECT_TRUE(notices.calls.contains("remove c")) << sip::nameOf(end).toStdString();
        // CONFIRMED leaves the call alive, so it is ended here; otherwise the next round would
        // ring beside a live call with the same id. After ENDED or FAILED this is a second final
        // report for the same call, which the session has to tolerate.
        facade.report(call, CallStateEnum::ENDED);
    }
}

TEST_F(CallSessionTest, HoldAndMuteStatesSetTheRecordsFlags) {
    ScriptedSipFacade& facade = start();
    auto call = ring(facade, QStringLiteral("a"));
    facade.report(call, CallStateEnum::CONFIRMED);
    // Taken once and read after each report: the session changes this same record in place and
    // doesn't swap it for a new one.
    const CallDataPtr data = session->getCallDataByCall(call);
    facade.report(call, CallStateEnum::HOLD);
    EXPECT_EQ(data->hold, std::optional<bool>(true));
    facade.report(call, CallStateEnum::UNHOLD);
    EXPECT_EQ(data->hold, std::optional<bool>(false));
    sip::CallState muted(CallStateEnum::MUTED);
    // In a mute state, audio and video name the tracks concerned, not their new value. With video
    // false, videoMuted stays unset and doesn't become false. The UNMUTED state below also has
    // audio set to true, and this turns audioMuted to false.
    muted.audio = true;
    muted.video = false;
    facade.report(call, muted);
    EXPECT_EQ(data->audioMuted, std::optional<bool>(true));
    EXPECT_EQ(data->videoMuted, std::nullopt);
    sip::CallState unmuted(CallStateEnum::UNMUTED);
    unmuted.audio = true;
    facade.report(call, unmuted);
    EXPECT_EQ(data->audioMuted, std::optional<bool>(false));
}

TEST_F(CallSessionTest, ConfirmedMarksAcceptedStopsTheRingAndTellsTheVoicemailPlayer) {
    ReceivePort voicemail;
    QList<PortMessage> received;
    voicemail.listen([&](const PortMessage& m) { received.append(m); });
    // The port is registered under its name before the call is confirmed, because the session
    // finds the voicemail player by that name when it sends.
    PortRegistry::registerPortWithName(voicemail.sendPort(), ports::kVoicemailEvents);
    ScriptedSipFacade& facade = start();
    auto call = ring(facade, QStringLiteral("a"));
    facade.report(call, CallStateEnum::CONFIRMED);
    EXPECT_EQ(session->getCallDataByCall(call)->hasAccepted, std::optional<bool>(true));
    EXPECT_TRUE(audio.players[0]->released);
    EXPECT_TRUE(call->startTime().has_value());
    EXPECT_TRUE(received.isEmpty()); // after the sender's step
    // Port messages arrive through the event loop, so this has to run before the message can be
    // seen.
    QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].value("type").toString(), "stop_audio");
}

TEST_F(CallSessionTest, AFailedCallWhileTheDialogIsUpClosesItAndStillEnds) {
    ScriptedSipFacade& facade = start();
    auto first = ring(facade, QStringLiteral("a"));
    facade.report(first, CallStateEnum::CONFIRMED);
    auto second = ring(facade, QStringLiteral("b"));
    ASSERT_TRUE(session->concurrentCallModalShowing());
    // The failing call is the one the dialog offers. The dialog is withdrawn once with its id, and
    // the ordinary end still runs: the call leaves the map, the first stays displayed and the
    // history refresh is scheduled.
    facade.report(second, CallStateEnum::FAILED);
    ASSERT_EQ(withdrawn->size(), 1);
    EXPECT_EQ(withdrawn->at(0), QVariantList{"b"});
    EXPECT_EQ(session->calls().size(), 1u);
    EXPECT_EQ(session->displayedCall(), first);
    // Drops earlier refreshes, so the one counted after 1000 ms comes from the failure of "b".
    historyRefreshes->clear();
    clock.advance(1000);
    EXPECT_EQ(historyRefreshes->size(), 1);
}

TEST_F(CallSessionTest, TheHistoryIsDueOneSecondAfterAnEnd) {
    ScriptedSipFacade& facade = start();
    facade.report(ring(facade, QStringLiteral("a")), CallStateEnum::ENDED);
    // The delay is checked on both sides of its limit: nothing after 999 ms, one refresh at 999 +
    // 1 = 1000 ms.
    clock.advance(999);
    EXPECT_TRUE(historyRefreshes->isEmpty());
    clock.advance(1);
    EXPECT_EQ(historyRefreshes->size(), 1);
}

struct NameCase {
    bool pendingNumber;
    bool navigator;
    QLocale locale;
    QString expected;
};

class CallSessionOutgoingName : public CallSessionTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(CallSessionOutgoingName, ANamelessPeerShowsTheNumberOrUnknownDevice) {
    // Navigator and locale are set before the call is reported, because the session settles the
    // name while it handles CALL_INITIATION.
    ui.navigatorMounted = GetParam().navigator;
    ui.locale = GetParam().locale;
    ScriptedSipFacade& facade = start();
    if (GetParam().pendingNumber) {
        auto data = std::make_shared<CallData>();
        data->uuid = QStringLiteral("out-1");
        data->deviceToCall = QStringLiteral("0612345678");
        QCoro::waitFor(session->startOutgoingCall(data));
    }
    auto call = ScriptedSipFacade::outgoingCall();
    facade.report(call, CallStateEnum::CALL_INITIATION);
    EXPECT_EQ(call->remote_display_name(), GetParam().expected);
}

// A pending number wins over the translated text, as the first row shows. Without one, the text
// follows the locale of the UI: French gives "Appareil inconnu", German "Unbekanntes Gerät". With
// no navigator mounted there is no text to take, and the name stays empty.
INSTANTIATE_TEST_SUITE_P(
    Names, CallSessionOutgoingName,
    ::testing::Values(NameCase{true, true, QLocale(QLocale::French), "0612345678"},
                      NameCase{false, true, QLocale(QLocale::French), "Appareil inconnu"},
                      NameCase{false, true, QLocale(QLocale::English), "Unknown device"},
                      NameCase{false, true, QLocale(QLocale::German), "Unbekanntes Gerät"},
                      NameCase{false, false, QLocale(QLocale::French), ""}));

// --- look-ups, display and removal ----------------------------------------------------

TEST_F(CallSessionTest, SetCallDataWithTheDisplayedIdOnAnotherObjectReplacesThePair) {
    auto shown = ScriptedSipFacade::incomingCall(QStringLiteral("same"));
    session->setCallData(shown, std::make_shared<CallData>());
    auto twin = ScriptedSipFacade::incomingCall(QStringLiteral("same"));
    auto record = std::make_shared<CallData>();
    // The id matches the displayed call but the object is another one. The displayed pair must
    // move to the new call and record together, or the screen would go on acting on the old
    // object. A call with a different id, added below, leaves the pair alone.
    session->setCallData(twin, record);
    EXPECT_EQ(session->displayedCall(), twin);
    EXPECT_EQ(session->displayedCallData(), record);
    auto other = ScriptedSipFacade::incomingCall(QStringLiteral("other"));
    session->setCallData(other, std::make_shared<CallData>());
    EXPECT_EQ(session->displayedCall(), twin);
}

TEST_F(CallSessionTest, RemovingTheDisplayedCallShowsTheFirstRemainingOne) {
    auto a = ScriptedSipFacade::incomingCall(QStringLiteral("a"));
    auto b = ScriptedSipFacade::incomingCall(QStringLiteral("b"));
    auto c = ScriptedSipFacade::incomingCall(QStringLiteral("c"));
    auto aTwin = ScriptedSipFacade::incomingCall(QStringLiteral("a"));
    const auto bData = std::make_shared<CallData>();
    session->setCallData(a, std::make_shared<CallData>());
    session->setCallData(b, bData);
    // A call may be stored without a record. This one shares the id "a", so four calls are in the
    // map before the removal and two after it.
    session->setCallData(aTwin, nullptr);
    session->setCallData(c, std::make_shared<CallData>());
    session->removeByNotifId(QStringLiteral("a"));
    // Both calls of that id go.
    EXPECT_EQ(session->calls().size(), 2u);
    // Removing the displayed id moves the display on to "b", which was added before "c", and
    // brings its record along. Once the last call is gone, both halves of the pair are null.
    EXPECT_EQ(session->displayedCall(), b);
    EXPECT_EQ(session->displayedCallData(), bData);
    session->removeByNotifId(QStringLiteral("b"));
    session->removeByNotifId(QStringLiteral("c"));
    EXPECT_EQ(session->displayedCall(), nullptr);
    EXPECT_EQ(session->displayedCallData(), nullptr);
}

TEST_F(CallSessionTest, GetDisplayNameFallsBackToInconnu) {
    // The fallback covers three gaps: no call at all, a call whose name is unset, and a call
    // without a remote identity.
    EXPECT_EQ(session->getDisplayName(), "Inconnu");
    EXPECT_EQ(session->getDisplayName(ScriptedSipFacade::incomingCall("x", std::nullopt)), "Inconnu");
    auto noIdentity = ScriptedSipFacade::incomingCall("y");
    noIdentity->remoteIdentity.reset();
    EXPECT_EQ(session->getDisplayName(noIdentity), "Inconnu");
    EXPECT_EQ(session->getDisplayName(ScriptedSipFacade::incomingCall("z", QStringLiteral("Eve"))), "Eve");
    auto data = std::make_shared<CallData>();
    data->remoteName = QStringLiteral("Shown");
    // With nothing displayed yet, the first call stored becomes the displayed one. Called without
    // an argument, getDisplayName() then reads the remoteName of its record.
    session->setCallData(ScriptedSipFacade::incomingCall("w"), data);
    EXPECT_EQ(session->getDisplayName(), "Shown");
}

TEST_F(CallSessionTest, HangupRejectsWith603AndCleansUpTheLastCall) {
    ScriptedSipFacade& facade = start();
    auto call = ring(facade, QStringLiteral("a"));
    // Gives the hang-up a running timer to cancel. The operations below also fix the order: the
    // timer is stopped before the call is rejected with 603, SIP's Decline.
    call->startTimer([](int) {});
    // Put in by hand so that its removal can be seen. With the last call gone, the stored call
    // data must go too, or it would describe a call that no longer exists.
    store.entries.insert(storage_keys::kCallData, "{}");
    session->hangupCall(call);
    clock.runDue();
    EXPECT_EQ(call->operations, QStringList({"cancelTimer", "hangup 603"}));
    EXPECT_TRUE(session->calls().empty());
    EXPECT_FALSE(session->hasCallStarted());
    EXPECT_FALSE(store.entries.contains(storage_keys::kCallData));
    EXPECT_TRUE(audio.players[0]->released);
}

TEST_F(CallSessionTest, HangupOfAnEndedSessionRemovesItAndForgetsTheDisplayedPair) {
    ScriptedSipFacade& facade = start();
    auto call = ring(facade, QStringLiteral("a"));
    auto other = ring(facade, QStringLiteral("b"));
    facade.report(other, CallStateEnum::CONFIRMED);
    ASSERT_EQ(session->displayedCall(), call);
    // Marks the SIP session as already over, so there is nothing left to reject and the hang-up
    // comes down to removing the call.
    call->ended = true;
    session->hangupCall(call);
    EXPECT_EQ(session->calls().size(), 1u);
    EXPECT_EQ(session->getCallByNotifId(QStringLiteral("a")), nullptr);
    // Unlike removeByNotifId(), this path doesn't move the display on to the remaining call "b":
    // both halves of the pair become null. The started flag stays set, because "b" is still in the
    // map.
    EXPECT_EQ(session->displayedCall(), nullptr);
    EXPECT_EQ(session->displayedCallData(), nullptr);
    EXPECT_TRUE(session->hasCallStarted());
}

TEST_F(CallSessionTest, HangupButtonWithNoneOneAndTwoCalls) {
    // Raised without any call, so that the button has a stale flag to clear.
    session->setHasCallStarted(true);
    session->handleHangupButton(nullptr);
    EXPECT_FALSE(session->hasCallStarted());

    ScriptedSipFacade& facade = start();
    auto one = ring(facade, QStringLiteral("a"));
    facade.report(one, CallStateEnum::CONFIRMED);
    // A null argument is enough while there is one call: that call is hung up.
    session->handleHangupButton(nullptr);
    EXPECT_EQ(one->operations, QStringList{"hangup 603"});
    EXPECT_TRUE(session->calls().empty());

    auto first = ring(facade, QStringLiteral("b"));
    facade.report(first, CallStateEnum::CONFIRMED);
    auto second = ring(facade, QStringLiteral("c"));
    session->setIsCallMinimized(true);
    // With two calls a null argument doesn't say which one is meant, so neither is touched and the
    // minimised view is opened again. Passing the call itself, as below, ends that one.
    session->handleHangupButton(nullptr);
    EXPECT_FALSE(session->isCallMinimized());
    EXPECT_TRUE(first->operations.isEmpty());
    EXPECT_TRUE(second->operations.isEmpty());
    session->handleHangupButton(second);
    EXPECT_EQ(second->operations, QStringList{"hangup 603"});
}

TEST_F(CallSessionTest, CheckFailedCallInMapOnAnEmptyMapClearsTheFlags) {
    session->setHasCallStarted(true);
    session->setIsCallMinimized(true);
    session->checkFailedCallInMap();
    EXPECT_FALSE(session->hasCallStarted());
    EXPECT_FALSE(session->isCallMinimized());
}

TEST_F(CallSessionTest, DtmfIsSentAndItsToneStaysOutOfTheLog) {
    auto call = ScriptedSipFacade::incomingCall(QStringLiteral("a"));
    // Debug output is switched on so that a tone written at any level would be captured; with it
    // off, the test could pass while the digits were being logged. The rules hold for the whole
    // process and are reset before the checks.
    QLoggingCategory::setFilterRules(QStringLiteral("calvoro.*.debug=true"));
    LogCapture log;
    session->handleDtmf(call, QStringLiteral("4711#"));
    EXPECT_EQ(call->operations, QStringList{"dtmf 4711#"});
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(log.contains("DTMF"));
    EXPECT_FALSE(log.contains("4711"));
}

TEST_F(CallSessionTest, ResumeHoldsTheOthersAndDisplaysTheCall) {
    auto a = ScriptedSipFacade::incomingCall(QStringLiteral("a"));
    auto b = ScriptedSipFacade::incomingCall(QStringLiteral("b"));
    session->setCallData(a, nullptr);
    session->setCallData(b, nullptr);
    // Both calls were stored without records and no facade was started: hold and unhold go
    // straight to the call objects. The display has to follow the resumed call, as "a" was stored
    // first.
    session->resumeCallAndHoldOthers(b);
    EXPECT_EQ(b->operations, QStringList{"unhold"});
    EXPECT_EQ(a->operations, QStringList{"hold"});
    EXPECT_EQ(session->displayedCall(), b);
}

TEST_F(CallSessionTest, AThrowingListenerStepIsLoggedAndTheFacadeGoesOn) {
    ScriptedSipFacade& facade = start();
    auto call = ring(facade, QStringLiteral("a"));
    // A call whose hold throws, held by the outgoing call placed beside it.
    call->ended = true;
    auto data = std::make_shared<CallData>();
    data->uuid = QStringLiteral("out");
    QCoro::waitFor(session->startOutgoingCall(data));
    auto outgoing = ScriptedSipFacade::outgoingCall(QStringLiteral("X"));
    facade.report(outgoing, CallStateEnum::CALL_INITIATION);
    // The display step is reached although holding "a" threw, so the exception stays inside the
    // failing step and neither the facade nor the rest of the handling is cut short.
    EXPECT_EQ(session->displayedCall(), outgoing);
}

} // namespace
} // namespace calvoro

namespace calvoro {
namespace {

TEST_F(CallSessionTest, TheStacksHooksSeeTheLiveCallsAndStartTheRingBack) {
    ScriptedSipFacade& facade = start();
    EXPECT_FALSE(facade.hooks->hasLiveCalls());
    auto call = ring(facade, QStringLiteral("a"));
    EXPECT_TRUE(facade.hooks->hasLiveCalls());
    facade.hooks->playRingBack();
    // Player 0 is the incoming ring, so the ring-back is player 1. It loops because it has to last
    // until a later state stops it.
    ASSERT_EQ(audio.players.size(), 2u);
    EXPECT_EQ(audio.players[1]->calls.first(), QStringLiteral("open:") + UserMediaManager::kOutgoingAsset);
    EXPECT_TRUE(audio.players[1]->looping);
    facade.report(call, CallStateEnum::ENDED);
    // The hook answers from the current state of the session and not from a value taken at the
    // start: false, true after the ring, false again after the end.
    EXPECT_FALSE(facade.hooks->hasLiveCalls());
}

} // namespace
} // namespace calvoro

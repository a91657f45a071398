/*
 * Drives the voicemail page against an exchange double, recorded audio players and a clock moved
 * by hand. A test sets exchange->voicemails, loads the page, acts through a player, a port
 * message, the mouse or the keys, and reads the outcome from the model's roles, the recorded audio
 * calls and the exchange's request log. Playback counts move with clock.advance(), whereas answers
 * of the exchange and port messages arrive later and are waited for. Where nothing is expected to
 * happen, the test lets the event loop run for a while before it looks.
 */
#include "views/voicemail/voicemail_delegate.h"

#include "support/empty_list_cases.h"
#include "views/kit/empty_list_note.h"
#include "views/kit/kit_styles.h"
#include "voicemail_fixture.h"

#include <QAbstractItemModelTester>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using namespace Qt::StringLiterals;
using testing::ExchangeDouble;
using testing::voicemail;
using testing::waitUntil;
using EventType = AudioPlayer::EventType;

// Starts with two messages: Paul's of 3 seconds, not listened to, and Anne's of 8 seconds, already
// listened to. So the badge hangs on vm-01 alone. A test that needs another mailbox replaces the
// list before it loads the page.
class VoicemailPageTest : public testing::VoicemailFixture {
protected:
    void SetUp() override {
        VoicemailFixture::SetUp();
        exchange->voicemails =
            QJsonArray{voicemail(u"vm-01"_s, u"Paul"_s, 3), voicemail(u"vm-02"_s, u"Anne"_s, 8, true)};
    }
    // Presses play on a message and lets its sound start.
    VoicemailPlayerState& play(const QString& msgid, std::size_t recorder) {
        // Recorders are numbered in the order the players are made, not by row: a test that plays
        // vm-02 first finds its sound in audio(0).
        VoicemailPlayerState& shown = player(msgid);
        // A QCoro task runs at once up to its first suspension, so the calls to the audio player
        // can be checked without awaiting it.
        QCoro::Task<> starting = shown.handleMedia(true);
        audio(recorder).onEvent({EventType::Playing, {}});
        return shown;
    }
    QString text(int row, int role) const { return page->model().index(row).data(role).toString(); }
    // No value means that no cache entry was written, which differs from an entry holding an empty
    // list.
    std::optional<QString> stored() const {
        if (!store.entries.contains(storage_keys::kVoicemailHistory)) return std::nullopt;
        return store.entries.value(storage_keys::kVoicemailHistory);
    }
};

// Follows a 3 second message past its end: it shows 00:01, 00:02 and 00:03 while playing, stops on
// the fourth second, and keeps 00:03 until it is played again.
TEST_F(VoicemailPageTest, AMessageOfThreeSecondsCountsToItsEndAndPlaysAgainFromTheStart) {
    openLoaded();
    // Watches the model's signals and indexes for the length of the test and aborts on the first
    // breach of the item model contract.
    QAbstractItemModelTester tester(&page->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    VoicemailPlayerState& first = play(u"vm-01"_s, 0);
    EXPECT_EQ(
        audio(0).calls,
        (QStringList{u"pause"_s, u"open:https://pbx.test/api/v1/user/getVoicemail/vm-01"_s, u"play"_s}));
    // The sound is streamed by URL, so the session's token has to travel with it as a header.
    ASSERT_EQ(audio(0).openedHeaders.size(), 1);
    EXPECT_EQ(audio(0).openedHeaders[0].first, "Authorization");
    EXPECT_EQ(audio(0).openedHeaders[0].second, "Bearer " + exchange->token().toUtf8());
    EXPECT_EQ(text(0, VoicemailModel::ProgressTextRole), u"00:00"_s);
    QStringList seen;
    for (int tick = 0; tick < 3; ++tick) {
        clock.advance(1000);
        seen << text(0, VoicemailModel::ProgressTextRole);
        EXPECT_TRUE(page->model().index(0).data(VoicemailModel::PlayingRole).toBool());
    }
    EXPECT_EQ(seen, (QStringList{u"00:01"_s, u"00:02"_s, u"00:03"_s}));
    // The end comes one tick after the full count: at 3 seconds the row still plays, at 4 it is
    // paused with the text unchanged.
    clock.advance(1000);
    EXPECT_FALSE(first.isPlaying());
    EXPECT_EQ(text(0, VoicemailModel::ProgressTextRole), u"00:03"_s);
    EXPECT_EQ(audio(0).calls.last(), u"pause"_s);
    clock.advance(5000);
    EXPECT_EQ(text(0, VoicemailModel::ProgressTextRole), u"00:03"_s);

    audio(0).calls.clear();
    QCoro::Task<> again = first.handleMedia(true);
    EXPECT_EQ(text(0, VoicemailModel::ProgressTextRole), u"00:00"_s);
    // From the start there is no position to go to, so the stream is opened without a seek.
    EXPECT_FALSE(audio(0).calls.join(u' ').contains(u"seek"_s));
    EXPECT_TRUE(first.isPlaying());
}

// The count starts with the sound: a stream that takes its time to begin shows 00:00
// until the player says it plays.
TEST_F(VoicemailPageTest, TheCountStartsWhenTheSoundPlays) {
    openLoaded();
    VoicemailPlayerState& first = player(u"vm-01"_s);
    QCoro::Task<> starting = first.handleMedia(true);
    clock.advance(2500);
    EXPECT_EQ(text(0, VoicemailModel::ProgressTextRole), u"00:00"_s);
    audio(0).onEvent({EventType::Playing, {}});
    clock.advance(1000);
    EXPECT_EQ(text(0, VoicemailModel::ProgressTextRole), u"00:01"_s);
}

// The sound ends after 1 of 3 seconds. The message stops at once and its progress reads the full
// 3, and the next play begins at 0 again.
TEST_F(VoicemailPageTest, AnEndedSoundEndsTheMessageBeforeItsCountAndTheNextPlayStartsOver) {
    openLoaded();
    VoicemailPlayerState& first = play(u"vm-01"_s, 0);
    clock.advance(1000);
    audio(0).onEvent({EventType::Ended, {}});
    EXPECT_FALSE(first.isPlaying());
    clock.advance(3000);
    EXPECT_EQ(first.progress(), 3);
    QCoro::Task<> again = first.handleMedia(true);
    EXPECT_EQ(first.progress(), 0);
}

// One message plays at a time. The one that gives way gets "stop", not "pause", and the port
// notice stops the current one in the same way.
TEST_F(VoicemailPageTest, ASecondPlayStopsTheFirstAndAStopAudioNoticeStopsEveryOne) {
    openLoaded();
    VoicemailPlayerState& first = play(u"vm-01"_s, 0);
    VoicemailPlayerState& second = player(u"vm-02"_s);
    QCoro::Task<> starting = second.handleMedia(true);
    EXPECT_FALSE(first.isPlaying());
    EXPECT_EQ(audio(0).calls.last(), u"stop"_s);
    // The first stopped before the second opened its stream.
    EXPECT_EQ(
        audio(1).calls,
        (QStringList{u"pause"_s, u"open:https://pbx.test/api/v1/user/getVoicemail/vm-02"_s, u"play"_s}));
    EXPECT_TRUE(second.isPlaying());

    // The notice goes through the port and takes effect later, so the state is waited for rather
    // than read at once.
    postToPort(ports::kVoicemailEvents, {{u"type"_s, u"stop_audio"_s}});
    ASSERT_TRUE(waitUntil([&] { return !second.isPlaying(); }));
    EXPECT_EQ(audio(1).calls.last(), u"stop"_s);
}

// The call is checked before the audio player is touched: its record stays empty, and the snack is
// the sole effect.
TEST_F(VoicemailPageTest, NothingPlaysDuringACall) {
    openLoaded();
    inCall = true;
    VoicemailPlayerState& first = player(u"vm-01"_s);
    QCoro::Task<> starting = first.handleMedia(true);
    EXPECT_EQ(snacks, QStringList{u"Impossible de lancer l'audio durant un appel"_s});
    EXPECT_FALSE(first.isPlaying());
    EXPECT_TRUE(audio(0).calls.isEmpty());
    EXPECT_FALSE(page->model().index(0).data(VoicemailModel::PlayingRole).toBool());
}

// Moving the slider of an idle message just sets its position: nothing is opened, and the clock
// does not move it from 12. On a playing message the same move opens the stream again at the new
// place and plays on.
TEST_F(VoicemailPageTest, TheSliderOnlySeeksAndReloadsAPlayingMessageThere) {
    exchange->voicemails = QJsonArray{voicemail(u"vm-01"_s, u"Paul"_s, 30)};
    openLoaded();
    VoicemailPlayerState& first = player(u"vm-01"_s);
    QCoro::Task<> moving = first.seekTo(12);
    EXPECT_FALSE(first.isPlaying());
    EXPECT_EQ(first.progress(), 12);
    EXPECT_TRUE(audio(0).calls.isEmpty());
    clock.advance(3000);
    EXPECT_EQ(first.progress(), 12);
    // Play from there: the stream seeks to the position.
    QCoro::Task<> starting = first.handleMedia(true);
    EXPECT_TRUE(audio(0).calls.contains(u"seek:12"_s));
    audio(0).onEvent({EventType::Playing, {}});
    audio(0).calls.clear();
    // The order matters: the stream is opened before the seek, and the seek comes before play, so
    // that no sound from the start is heard.
    QCoro::Task<> again = first.seekTo(20);
    EXPECT_EQ(audio(0).calls,
              (QStringList{u"pause"_s, u"open:https://pbx.test/api/v1/user/getVoicemail/vm-01"_s,
                           u"seek:20"_s, u"play"_s}));
    // No second Playing event is sent, yet the count goes on from the new position, from 20 to 21.
    clock.advance(1000);
    EXPECT_EQ(first.progress(), 21);
    EXPECT_TRUE(first.isPlaying());
}

// While the message plays, the knob and the time follow a drag of the slider; the sound
// moves there on release.
TEST_F(VoicemailPageTest, ADragMovesTheSlidersTimeWhilePlaying) {
    exchange->voicemails = QJsonArray{voicemail(u"vm-01"_s, u"Paul"_s, 30)};
    openLoaded();
    VoicemailPlayerState& first = play(u"vm-01"_s, 0);
    ASSERT_TRUE(first.isPlaying());
    // Lays the rows out now, since the row's rectangle is needed before the list would get to it
    // by itself.
    page->list().doItemsLayout();
    const QModelIndex row = page->model().index(0);
    const VoicemailCardGeometry g = page->delegate().geometry(page->list().visualRect(row), row);
    QWidget* viewport = page->list().viewport();
    const int y = g.slider.center().y();
    // Turns seconds into a place on the slider of this 30 second message: 15 lies at half its
    // width. The division drops fractions of a pixel, one reason why the checks below allow a
    // second either way.
    const auto xAt = [&](qint64 seconds) { return g.slider.left() + int(g.slider.width() * seconds / 30); };
    const auto shownSeconds = [&] { return row.data(VoicemailModel::SliderValueRole).toLongLong(); };
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(xAt(5), y));
    for (const qint64 seconds : {10, 15, 20}) {
        QTest::mouseMove(viewport, QPoint(xAt(seconds), y));
        EXPECT_NEAR(double(shownSeconds()), double(seconds), 1.0);
    }
    const QString dragged = row.data(VoicemailModel::ProgressTextRole).toString();
    EXPECT_TRUE(dragged == u"00:19"_s || dragged == u"00:20"_s || dragged == u"00:21"_s)
        << dragged.toStdString();
    // The sound plays on where it was, under the drag.
    clock.advance(1000);
    // One second of playback has passed. The sound's own position is still near the start while
    // the row shows about 20, so the two are held apart during a drag.
    EXPECT_LE(first.progress(), 2);
    EXPECT_EQ(row.data(VoicemailModel::ProgressTextRole).toString(), dragged);
    // Emptied after the drag, so that the one seek counted below belongs to the release.
    audio(0).calls.clear();
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(xAt(20), y));
    EXPECT_NEAR(double(first.progress()), 20.0, 1.0);
    EXPECT_TRUE(audio(0).calls.filter(u"seek:"_s).size() == 1) << audio(0).calls.join(',').toStdString();
    // With the drag over, the row shows the player's own slider value again.
    EXPECT_EQ(shownSeconds(), first.sliderValue());
}

// A long title and transcription are read whole: the card grows to hold their wrapped
// lines, and grows more in a narrower window.
TEST_F(VoicemailPageTest, ALongTitleAndTranscriptionAreReadableWhole) {
    const QString title = u"Rappel urgent au sujet de la livraison prévue pour jeudi matin à l'entrepôt"_s;
    const QString transcription =
        u"Bonjour, c'est Paul de la logistique. La livraison de jeudi arrivera plus tôt que prévu, "
        u"vers sept heures. Pouvez-vous prévenir l'équipe du quai et me rappeler avant ce soir ? Merci."_s;
    // The second message keeps the default texts; its card is the short one that the long card is
    // compared with.
    exchange->voicemails = QJsonArray{voicemail(u"vm-01"_s, u"Paul"_s, 30, false, title, transcription),
                                      voicemail(u"vm-02"_s, u"Anne"_s)};
    // The sizes run from wide to narrow. Zero lets the first pass, then the row at 400 pixels must
    // be taller than the one at 500.
    int previousHeight = 0;
    for (const QSize size : {QSize(500, 750), QSize(400, 550)}) {
        SCOPED_TRACE(size.width());
        openLoaded(QLocale(QLocale::French, QLocale::France), size);
        page->list().doItemsLayout();
        const QModelIndex row = page->model().index(0);
        const QRect rect = page->list().visualRect(row);
        const VoicemailCardGeometry g = page->delegate().geometry(rect, row);
        const VoicemailCardGeometry shortOne = page->delegate().geometry(
            page->list().visualRect(page->model().index(1)), page->model().index(1));
        // Measures with the same italic font as the row's styles; another font would wrap at other
        // places and make the comparison worthless.
        const QFontMetrics italic(kit_styles::voicemailRow().italic);
        for (const auto& [box, text] :
             {std::pair{g.title, row.data(VoicemailModel::TitleLineRole).toString()},
              std::pair{g.transcription, row.data(VoicemailModel::TranscriptionRole).toString()}}) {
            // The height given is practically unlimited, so the result is the full height that the
            // wrapped text needs at the width of its box.
            const QRect needed = italic.boundingRect(QRect(0, 0, box.width(), 1 << 20),
                                                     Qt::AlignLeft | Qt::TextWordWrap, text);
            // Makes sure that the sample text really takes more than one line; a text on one line
            // would prove nothing about wrapping.
            EXPECT_GT(needed.height(), italic.lineSpacing()) << "wraps";
            EXPECT_LE(needed.width(), box.width());
            EXPECT_GE(box.height(), needed.height());
            EXPECT_TRUE(g.card.contains(box)) << text.toStdString();
        }
        EXPECT_GT(g.transcription.height(), shortOne.transcription.height());
        EXPECT_TRUE(rect.contains(g.card));
        EXPECT_GT(rect.height(), previousHeight);
        previousHeight = rect.height();
        // Drops the page and then its window, so that the next round loads a new one at the other
        // size.
        page.reset();
        window.reset();
    }
}

// Playing an unlistened message tells the exchange once, then the row, the badge, the session's
// list and the stored cache follow.
TEST_F(VoicemailPageTest, TheFirstPlayMarksTheMessageListenedAndTheBadgeFollows) {
    openLoaded();
    EXPECT_TRUE(badge());
    EXPECT_EQ(text(0, VoicemailModel::NotListenedRole), u"Non écouté"_s);
    EXPECT_FALSE(page->model().index(0).data(VoicemailModel::ListenedRole).toBool());
    play(u"vm-01"_s, 0);
    ASSERT_TRUE(
        waitUntil([&] { return page->model().index(0).data(VoicemailModel::ListenedRole).toBool(); }));
    EXPECT_EQ(exchange->countOf(u"/user/markVoicemailAsListened/"_s), 1);
    ASSERT_TRUE(waitUntil([&] { return !badge(); }));
    EXPECT_TRUE(voicemails->voicemailList().first().islistened);
    EXPECT_TRUE(stored()->contains(u"\"islistened\":true"_s));
}

// A player error: the text, a stop, and the message stays unlistened.
struct PlayerFault {
    const char* name;
    // True makes opening the stream fail; false lets it open and sends an error event afterwards,
    // as for a refused request.
    bool failOpen;
};
class VoicemailPlayerFaultTest : public VoicemailPageTest,
                                 public ::testing::WithParamInterface<PlayerFault> {};

// Both ways of failing must end alike: one snack, "stop" as the last audio call, a count that
// stays at 0, and no report to the exchange.
TEST_P(VoicemailPlayerFaultTest, ShowsTheTextStopsAndLeavesTheMessageUnlistened) {
    openLoaded();
    VoicemailPlayerState& first = player(u"vm-01"_s);
    audio(0).failOpen = GetParam().failOpen;
    QCoro::Task<> starting = first.handleMedia(true);
    if (!GetParam().failOpen) audio(0).onEvent({EventType::Error, u"HTTP error 401"_s});
    EXPECT_EQ(snacks, QStringList{u"Impossible de lire le message vocal"_s});
    EXPECT_FALSE(first.isPlaying());
    EXPECT_EQ(audio(0).calls.last(), u"stop"_s);
    clock.advance(3000);
    EXPECT_EQ(first.progress(), 0);
    // A report sent by mistake would go out through the event loop, so it is given time to appear
    // before the count is taken.
    testing::spinFor(100);
    EXPECT_EQ(exchange->countOf(u"/user/markVoicemailAsListened/"_s), 0);
    EXPECT_FALSE(page->model().index(0).data(VoicemailModel::ListenedRole).toBool());
}

INSTANTIATE_TEST_SUITE_P(Faults, VoicemailPlayerFaultTest,
                         ::testing::Values(PlayerFault{"OpenFails", true}, PlayerFault{"ErrorEvent", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The number given to refreshed() includes the first load, so the first refresh here is number 2.
// Players belong to message ids, not to rows, and therefore outlive a changed list as long as
// their message is in it.
TEST_F(VoicemailPageTest, ARefreshTakesTheExchangesListAndPlayersStayWithTheirMessages) {
    openLoaded();
    VoicemailPlayerState& second = play(u"vm-02"_s, 0);
    ASSERT_FALSE(page->model().index(0).data(VoicemailModel::ListenedRole).toBool());
    // The same first message, listened to elsewhere: it shows listened, and the playing
    // message keeps its player.
    exchange->voicemails =
        QJsonArray{voicemail(u"vm-01"_s, u"Paul"_s, 3, true), voicemail(u"vm-02"_s, u"Anne"_s, 8, true)};
    page->state().refreshVoicemailList();
    ASSERT_TRUE(waitUntil([&] { return refreshed(2); }));
    EXPECT_EQ(shownIds(), (QStringList{u"vm-01"_s, u"vm-02"_s}));
    EXPECT_TRUE(page->model().index(0).data(VoicemailModel::ListenedRole).toBool());
    // Compares addresses: an equal but newly made player would have lost the running sound.
    EXPECT_EQ(page->state().player(u"vm-02"_s), &second);
    EXPECT_FALSE(badge());
    // A new first message: the list is replaced, the playing message plays on.
    exchange->voicemails =
        QJsonArray{voicemail(u"vm-03"_s, u"Zoé"_s, 5), voicemail(u"vm-02"_s, u"Anne"_s, 8, true)};
    // A notice of a new message makes the page fetch the list again, without a call from the test.
    postToPort(ports::kVoicemailEvents, {{u"type"_s, u"new_voicemail"_s}, {u"new_voicemail"_s, true}});
    ASSERT_TRUE(waitUntil([&] { return refreshed(3); }));
    EXPECT_EQ(shownIds(), (QStringList{u"vm-03"_s, u"vm-02"_s}));
    EXPECT_EQ(page->state().player(u"vm-02"_s), &second);
    EXPECT_TRUE(second.isPlaying());
    EXPECT_TRUE(page->model().index(1).data(VoicemailModel::PlayingRole).toBool());
    // The message that left has no player; "stop_audio" still reaches the one playing.
    EXPECT_EQ(page->state().findPlayer(u"vm-01"_s), nullptr);
    postToPort(ports::kVoicemailEvents, {{u"type"_s, u"stop_audio"_s}});
    ASSERT_TRUE(waitUntil([&] { return !second.isPlaying(); }));
    // A message deleted elsewhere goes, the newest staying.
    exchange->voicemails = QJsonArray{voicemail(u"vm-03"_s, u"Zoé"_s, 5)};
    // vm-02 has no row after this, and its player goes with it.
    page->state().refreshVoicemailList();
    ASSERT_TRUE(waitUntil([&] { return refreshed(4); }));
    EXPECT_EQ(shownIds(), QStringList{u"vm-03"_s});
    EXPECT_EQ(page->state().findPlayer(u"vm-02"_s), nullptr);
}

// Filling an empty list and surviving a failed fetch: after a failure the rows, the session's list
// and the cached text are all as before.
TEST_F(VoicemailPageTest, AnEmptyShownListTakesAnyListAndAFailedFetchKeepsEverything) {
    exchange->voicemails = {};
    openLoaded();
    EXPECT_TRUE(shownIds().isEmpty());
    EXPECT_FALSE(badge());
    exchange->voicemails = QJsonArray{voicemail(u"vm-01"_s, u"Paul"_s)};
    page->state().refreshVoicemailList();
    ASSERT_TRUE(waitUntil([&] { return refreshed(2); }));
    EXPECT_EQ(shownIds(), QStringList{u"vm-01"_s});
    const auto cache = stored();
    // Two kinds of failure: an error status with a JSON body, and a success status whose body is
    // not JSON. The second has to be caught by reading the body, as its status looks fine.
    for (const auto& answer : {ExchangeDouble::Answer::json(500, QByteArray(R"({"message":"boom"})")),
                               ExchangeDouble::Answer::text(200, "not json", "text/plain")}) {
        // This message would show up if the fetch were answered normally, so its absence proves
        // that the failure was met.
        exchange->voicemails = QJsonArray{voicemail(u"vm-09"_s, u"Other"_s)};
        exchange->failNext(u"/user/getVoicemailList"_s, answer);
        // Counted afresh in each round, since the failed fetch of the round before is a request as
        // well.
        const int before = listRequests();
        page->state().refreshVoicemailList();
        ASSERT_TRUE(waitUntil([&] { return refreshed(before + 1); }));
        EXPECT_EQ(shownIds(), QStringList{u"vm-01"_s});
        EXPECT_EQ(voicemails->voicemailList().size(), 1);
        EXPECT_EQ(stored(), cache);
    }
}

// With nothing loaded before, a failure must not write an empty list to the cache: the entry stays
// absent.
TEST_F(VoicemailPageTest, AFailedFirstFetchKeepsAnEmptyListAndNoCache) {
    exchange->failNext(u"/user/getVoicemailList"_s, ExchangeDouble::Answer::json(500, QByteArray("{}")));
    openLoaded();
    EXPECT_TRUE(shownIds().isEmpty());
    EXPECT_FALSE(stored());
}

// Coming back to the program fetches the list at offset 0 but not at 40, so a user who has
// scrolled down keeps the place.
TEST_F(VoicemailPageTest, AResumeRefreshesOnlyAtTheVeryTop) {
    openLoaded();
    page->state().setScrollOffset(40);
    page->state().didChangeAppLifecycleState(Qt::ApplicationActive);
    testing::spinFor(50);
    // The one request is that of the first load.
    EXPECT_EQ(listRequests(), 1);
    page->state().setScrollOffset(0);
    page->state().didChangeAppLifecycleState(Qt::ApplicationActive);
    ASSERT_TRUE(waitUntil([&] { return refreshed(2); }));
}

// The search ignores case, as "ANNE" finds Anne, and also looks at the number, as "0601" finds
// Paul. The badge goes by the whole mailbox, not by the rows left on the page.
TEST_F(VoicemailPageTest, TheSearchFiltersOnNameOrNumberAndTheBadgeCountsHiddenMessages) {
    openLoaded();
    page->state().setSearchText(u"ANNE"_s);
    EXPECT_EQ(shownIds(), QStringList{u"vm-02"_s});
    EXPECT_TRUE(badge()); // Paul's unlistened message is hidden, still counted
    page->state().setSearchText(u"0601"_s);
    EXPECT_EQ(shownIds(), QStringList{u"vm-01"_s});
    page->state().setSearchText({});
    EXPECT_EQ(shownIds().size(), 2);
}

// The three messages have another type, a type that is a number instead of text, and no type at
// all. The valid one at the end shows that the port was being heard all along.
TEST_F(VoicemailPageTest, PortMessagesOfAnotherKindAreIgnored) {
    openLoaded();
    for (const PortMessage& message :
         {PortMessage{{u"type"_s, u"refresh_cdr"_s}}, PortMessage{{u"type"_s, 3}}, PortMessage{}}) {
        postToPort(ports::kVoicemailEvents, message);
    }
    testing::spinFor(100);
    EXPECT_EQ(listRequests(), 1);
    postToPort(ports::kVoicemailEvents, {{u"type"_s, u"refresh_voicemail"_s}});
    ASSERT_TRUE(waitUntil([&] { return refreshed(2); }));
}

// Titles and transcriptions made of spaces count as missing: the title line is empty, the
// transcription gets its own sentence. Durations gain an hour part when they need it: 75 seconds
// are 01:15, and 3700 = 3600 + 60 + 40 are 1:01:40.
TEST_F(VoicemailPageTest, BlankTitleAndTranscriptionAndTheMoodSigns) {
    exchange->voicemails =
        QJsonArray{voicemail(u"vm-01"_s, u"Paul"_s, 75, false, u"  "_s, u" "_s, u"0"_s),
                   voicemail(u"vm-02"_s, u"Anne"_s, 3700, true, u"Livraison"_s, u"Le colis"_s, u"7"_s)};
    openLoaded();
    EXPECT_TRUE(text(0, VoicemailModel::TitleLineRole).isEmpty());
    EXPECT_EQ(text(0, VoicemailModel::TranscriptionRole), u"Aucune transcription disponible"_s);
    EXPECT_EQ(text(0, VoicemailModel::MoodRole), u"\U0001F621"_s);
    EXPECT_EQ(text(0, VoicemailModel::DurationTextRole), u"01:15"_s);
    EXPECT_EQ(text(1, VoicemailModel::TitleLineRole), u"Intitulé du message : Livraison"_s);
    EXPECT_EQ(text(1, VoicemailModel::TranscriptionRole), u"Transcription : Le colis"_s);
    // The space after the sign is part of the expected text; the sign for "0" above has none.
    EXPECT_EQ(text(1, VoicemailModel::MoodRole), u"\U0001F610 "_s);
    EXPECT_EQ(text(1, VoicemailModel::DurationTextRole), u"1:01:40"_s);
    // 09:30:15 UTC in Paris.
    EXPECT_EQ(text(0, VoicemailModel::DateRole), u"10:30:15 16/12/2026"_s);
}

// Follows a deletion from the question to the removed row, with another message playing meanwhile,
// which must not be disturbed.
TEST_F(VoicemailPageTest, DeleteAfterConfirmationUnderTheLoadingIndicator) {
    openLoaded();
    VoicemailPlayerState& second = play(u"vm-02"_s, 0);
    // Makes the player of the message to be deleted. It is the second one made, so its release is
    // looked for in audio(1).
    player(u"vm-01"_s);
    // Keeps the answer back, so that the page can be seen waiting; without this the loading
    // indicator might be gone before it is checked.
    exchange->hold(u"/user/deleteVoicemail/"_s);
    page->handleDeleteVoicemail(u"vm-01"_s);
    ASSERT_TRUE(page->confirmation().isOpen());
    auto* confirm = page->confirmation().card()->findChild<QPushButton*>(u"deleteVoicemailConfirm"_s);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), u"Supprimer"_s);
    // A press outside does not close it.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(page->confirmation().isOpen());
    confirm->click();
    EXPECT_TRUE(page->loading().isOpen());
    ASSERT_TRUE(waitUntil([&] { return exchange->heldCount() == 1; }));
    exchange->release();
    ASSERT_TRUE(waitUntil([&] { return !page->loading().isOpen() && !page->confirmation().isOpen(); }));
    const auto sent = exchange->requestsTo(u"/user/deleteVoicemail/"_s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].path, u"/api/v1/user/deleteVoicemail/vm-01"_s);
    EXPECT_EQ(shownIds(), QStringList{u"vm-02"_s});
    // The session's list is waited for separately from the page's rows.
    ASSERT_TRUE(waitUntil([&] { return voicemails->voicemailList().size() == 1; }));
    // The other message keeps its player, playing; the deleted one's player is gone.
    EXPECT_EQ(page->state().player(u"vm-02"_s), &second);
    EXPECT_TRUE(second.isPlaying());
    EXPECT_TRUE(audio(1).released);
    // The deleted message was the one not listened to, so the badge goes out with it.
    EXPECT_FALSE(badge());
}

// After a refusal both overlays are closed and both messages are still there. Cancelling leaves
// them too, and sends nothing.
TEST_F(VoicemailPageTest, ARefusedDeleteKeepsTheCardAndCancelLeavesIt) {
    openLoaded();
    exchange->failNext(u"/user/deleteVoicemail/"_s, ExchangeDouble::Answer::json(500, QByteArray("{}")));
    page->handleDeleteVoicemail(u"vm-01"_s);
    page->confirmation().card()->findChild<QPushButton*>(u"deleteVoicemailConfirm"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !page->confirmation().isOpen(); }));
    EXPECT_FALSE(page->loading().isOpen());
    EXPECT_EQ(shownIds().size(), 2);
    page->handleDeleteVoicemail(u"vm-01"_s);
    page->confirmation().card()->findChild<QPushButton*>(u"deleteVoicemailCancel"_s)->click();
    EXPECT_TRUE(waitUntil([&] { return !page->confirmation().isOpen(); }));
    EXPECT_EQ(shownIds().size(), 2);
    // The one request is the refused one from before.
    EXPECT_EQ(exchange->countOf(u"/user/deleteVoicemail/"_s), 1);
}

// The card's controls are painted by the delegate and are no widgets, so the clicks are aimed with
// the delegate's own geometry. The keys act on the list's current row.
TEST_F(VoicemailPageTest, TheCardsButtonsTakeMouseAndKeyboard) {
    openLoaded();
    QListView& list = page->list();
    const QModelIndex first = page->model().index(0);
    const VoicemailCardGeometry g = page->delegate().geometry(list.visualRect(first), first);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, g.play.center());
    // The message counts as playing from the click on, before any Playing event; the second click
    // pauses it.
    EXPECT_TRUE(player(u"vm-01"_s).isPlaying());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, g.play.center());
    EXPECT_FALSE(player(u"vm-01"_s).isPlaying());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, g.phone.center());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(u"0601"_s, u"Paul"_s));
    // The slider's end: the whole duration.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(g.slider.right(), g.slider.center().y()));
    // The right edge of the slider stands for the full length, 3 seconds for this message.
    EXPECT_EQ(player(u"vm-01"_s).progress(), 3);

    list.setFocus();
    list.setCurrentIndex(page->model().index(1));
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_TRUE(player(u"vm-02"_s).isPlaying());
    // The Right key moves by 5 seconds, from 0 to 5, which is still within the 8 of this message.
    QTest::keyClick(&list, Qt::Key_Right);
    EXPECT_EQ(player(u"vm-02"_s).progress(), 5);
    // Return calls the sender, the second call after the one made with the phone button.
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(calls.size(), 2u);
    // Delete asks first, just as the page's own delete does, and removes nothing by itself.
    QTest::keyClick(&list, Qt::Key_Delete);
    EXPECT_TRUE(page->confirmation().isOpen());
}

// Takes its language and the four expected texts from the parameter, so one run of the test covers
// the states of an empty page in one language.
class VoicemailEmpty : public VoicemailPageTest,
                       public ::testing::WithParamInterface<testing::EmptyListCase> {};

// An empty mailbox says why: loading, nothing there, nothing found, or not loaded.
TEST_P(VoicemailEmpty, SaysWhyItIsEmpty) {
    const testing::EmptyListCase& c = GetParam();
    exchange->voicemails = {};
    // Holds the first answer back, as the loading text can be seen just while it is outstanding.
    // For the same reason the page is opened with open() and not with openLoaded().
    exchange->hold(u"/user/getVoicemailList"_s);
    signInStored();
    open(c.locale);
    ASSERT_TRUE(waitUntil([&] { return exchange->heldCount() == 1; }));
    EXPECT_TRUE(page->emptyNote().isVisible());
    EXPECT_EQ(page->emptyNote().text(), c.loading);
    exchange->release();
    ASSERT_TRUE(waitUntil([&] { return refreshed(1); }));
    EXPECT_TRUE(page->emptyNote().isVisible());
    EXPECT_EQ(page->emptyNote().text(), c.none);
    page->state().setSearchText(u"zz"_s);
    EXPECT_EQ(page->emptyNote().text(), c.noMatch);
    // The filter is cleared first, so that the text for a failed load is not tested together with
    // the one for an empty search.
    page->state().setSearchText(QString());
    exchange->failNext(u"/user/getVoicemailList"_s, ExchangeDouble::Answer::json(500, QByteArray("{}")));
    page->state().refreshVoicemailList();
    ASSERT_TRUE(waitUntil([&] { return refreshed(2); }));
    EXPECT_EQ(page->emptyNote().text(), c.failed);
    // One message is enough to hide the note, even straight after a failure.
    exchange->voicemails = QJsonArray{voicemail(u"vm-01"_s, u"Paul"_s)};
    page->state().refreshVoicemailList();
    ASSERT_TRUE(waitUntil([&] { return refreshed(3); }));
    EXPECT_FALSE(page->emptyNote().isVisible());
}

// The first three texts are for an empty mailbox, the next three for a search without a match,
// both in French, English and German.
INSTANTIATE_TEST_SUITE_P(Languages, VoicemailEmpty,
                         ::testing::ValuesIn(testing::emptyListCases(
                             {u"Aucun message vocal"_s, u"No voice messages"_s, u"Keine Sprachnachrichten"_s},
                             {u"Aucun résultat"_s, u"No results"_s, u"Keine Ergebnisse"_s})),
                         testing::emptyListCaseName);

// The longer German text gets the larger window and the French one the smaller.
TEST_F(VoicemailPageTest, AnEmptyMailboxLooksAsBaselined) {
    exchange->voicemails = {};
    for (const auto& [name, locale, size] :
         {std::tuple{"voicemail_empty_de_500x750", QLocale(QLocale::German, QLocale::Germany),
                     QSize(500, 750)},
          std::tuple{"voicemail_empty_fr_400x550", QLocale(QLocale::French, QLocale::France),
                     QSize(400, 550)}}) {
        openLoaded(locale, size);
        // Lets pending layout and paint events run, so that the picture is taken of a finished
        // page.
        QApplication::processEvents();
        EXPECT_TRUE(testing::matchesBaseline(testing::grabWidget(*window), QString::fromLatin1(name)));
        page.reset();
        window.reset();
    }
}

// One picture to compare. The name serves both as the baseline's name and as the test's name, so
// it must keep to letters, digits and underscores, which is what GoogleTest accepts.
struct Shot {
    const char* name;
    QLocale locale;
    QSize size;
    bool confirmation;
};
class VoicemailScreenTest : public VoicemailPageTest, public ::testing::WithParamInterface<Shot> {};

// The three messages differ in what a card can show: an unlistened one with title and text, a
// listened one with neither, and a longer listened one with both.
TEST_P(VoicemailScreenTest, Looks) {
    exchange->voicemails = QJsonArray{
        voicemail(u"vm-01"_s, u"Paul Durand"_s, 42, false, u"Rappel urgent"_s,
                  u"Bonjour, rappelez-moi avant midi."_s, u"0"_s),
        voicemail(u"vm-02"_s, u"Anne Martin"_s, 8, true, u" "_s, u""_s, u"2"_s),
        voicemail(u"vm-03"_s, u"Bernard"_s, 75, true, u"Livraison"_s, u"Le colis est arrivé."_s, u"1"_s)};
    openLoaded(GetParam().locale, GetParam().size);
    // The second one plays; the first stays unlistened.
    play(u"vm-02"_s, 0);
    // Takes the count to 5 of 8 seconds, so the picture shows a slider part of the way along.
    clock.advance(5000);
    // vm-02 was already listened to, yet playing it is still reported to the exchange. The picture
    // waits for that request, and then a little for its answer.
    ASSERT_TRUE(waitUntil([&] { return exchange->countOf(u"/user/markVoicemailAsListened/"_s) == 1; }));
    testing::spinFor(100);
    // Asked for after playback has begun, so the pictures with the question show it over the
    // playing page.
    if (GetParam().confirmation) page->handleDeleteVoicemail(u"vm-02"_s);
    QApplication::processEvents();
    page->list().doItemsLayout();
    EXPECT_TRUE(testing::matchesBaseline(testing::grabWidget(*window), QString::fromLatin1(GetParam().name)));
}

// Each language at the larger size, French also at the smaller one, and the delete question once
// at both sizes.
INSTANTIATE_TEST_SUITE_P(
    Screens, VoicemailScreenTest,
    ::testing::Values(
        Shot{"voicemail_fr_500x750", QLocale(QLocale::French, QLocale::France), {500, 750}, false},
        Shot{"voicemail_en_500x750", QLocale(QLocale::English, QLocale::UnitedKingdom), {500, 750}, false},
        Shot{"voicemail_de_500x750", QLocale(QLocale::German, QLocale::Germany), {500, 750}, false},
        Shot{"voicemail_fr_400x550", QLocale(QLocale::French, QLocale::France), {400, 550}, false},
        Shot{"voicemail_delete_fr_500x750", QLocale(QLocale::French, QLocale::France), {500, 750}, true},
        Shot{"voicemail_delete_de_400x550", QLocale(QLocale::German, QLocale::Germany), {400, 550}, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro

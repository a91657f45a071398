/*
 * Plays one voice message through libmpv on a PulseAudio server of the test's own, then checks
 * what the exchange double received and what the user is shown. Set-up seeds the mailbox with one
 * message and its sound and signs in; openMpv() then builds the page and waits for its list, and
 * only then is the message's player started. Success shows as the listened mark, failure as a
 * snack bar with the message left unlistened. Tear-down checks the captured log for the bearer
 * token after every test.
 */
#include "app/managers/media/audio_backend.h"
#include "base/log.h"
#include "platform/audio_player/mpv_audio_player.h"
#include "support/pulse_fixture.h"

#include "voicemail_fixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>

namespace calvoro {
namespace {

using namespace Qt::StringLiterals;
using testing::ExchangeDouble;
using testing::voicemail;
using testing::waitUntil;

// The page with libmpv's players on a sound server of the test's own, fetching the
// messages through the program's network layer: the exchange at pbx.test, a name only
// the host map knows, with the test CA trusted as the REST client trusts it.
class VoicemailMpvTest : public testing::VoicemailFixture {
protected:
    static void SetUpTestSuite() {
        VoicemailFixture::SetUpTestSuite();
        // libmpv creates no player unless LC_NUMERIC is "C". Set after the base's suite set-up, so
        // that a locale chosen there does not stay in force.
        std::setlocale(LC_NUMERIC, "C");
    }
    void SetUp() override {
        VoicemailFixture::SetUp();
        ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
        ASSERT_TRUE(folder.isValid());
        // The listed duration, 60, is also the value the play-to-the-end test expects from
        // progress().
        exchange->voicemails = QJsonArray{voicemail(u"vm-01"_s, u"Paul"_s, 60)};
        // A sound long enough to be heard playing.
        QFile sound(QStringLiteral(CALVORO_FIXTURES_DIR "/../../assets/sounds/hangup_sound.mp3"));
        ASSERT_TRUE(sound.open(QIODevice::ReadOnly));
        audio = sound.readAll();
        exchange->voicemailAudio = audio;
        signInStored();
        token = exchange->token();
        // An empty token would leave the log check and the expected authorization header proving
        // nothing.
        ASSERT_FALSE(token.isEmpty());
    }
    void TearDown() override {
        // Holds for the derived fixtures too: neither a played message nor a failed one may write
        // the token to the log.
        EXPECT_FALSE(log.contains(token));
        page.reset();
        VoicemailFixture::TearDown();
    }
    VoicemailHistoryServices mpvServices(const QLocale& locale) {
        VoicemailHistoryServices made = services(locale);
        // Only the player factory is replaced; snack bars, texts and calls still go where the
        // base's services() sends them. The lambda keeps this fixture's address and reads folder
        // and network when a player is made, so the page must not outlive the fixture.
        made.players.makePlayer = [this]() -> std::shared_ptr<AudioPlayer> {
            return std::make_shared<MpvAudioPlayer>(
                MpvAudioPlayer::Options{folder.path(), u"pulse"_s, networkFetcher(*network)});
        };
        return made;
    }
    PhoneVoicemailHistory& openMpv(const QLocale& locale = QLocale(QLocale::French, QLocale::France)) {
        window = std::make_unique<QWidget>();
        window->resize(500, 750);
        // Created before its window is shown, the page becomes visible with it. Activation may
        // then cause a second refresh, as open() explains, so the wait below looks at the list's
        // content and not at a number of requests.
        page = std::make_unique<PhoneVoicemailHistory>(mpvServices(locale), locale, window.get());
        window->show();
        EXPECT_TRUE(waitUntil(
            [&] { return page->state().shownList().size() == 1 && !page->state().isRefreshing(); }));
        return *page;
    }
    bool listened() const { return page->model().index(0).data(VoicemailModel::ListenedRole).toBool(); }
    // Plays the message and waits for the snack bar of its failure.
    void playAndFail(PhoneVoicemailHistory& shown) {
        VoicemailPlayerState& message = *shown.state().player(u"vm-01"_s);
        // The coroutine starts at the call and is not awaited; the event loop inside the waits
        // carries it on.
        QCoro::Task<> starting = message.handleMedia(true);
        ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }, 20000)) << log.text().toStdString();
        EXPECT_FALSE(message.isPlaying());
        // The checks below are for things that must not happen, so a late listened mark or request
        // is given time to turn up first.
        testing::spinFor(200);
        EXPECT_FALSE(listened());
        EXPECT_EQ(exchange->countOf(u"/user/markVoicemailAsListened/"_s), 0);
    }

    testing::PulseFixture pulse;
    QTemporaryDir folder;
    // Hides the base's audio(n), which reads the recording backend's players; this fixture's
    // factory makes none of those.
    QByteArray audio;
    QString token;
    LogCapture log;
};

TEST_F(VoicemailMpvTest, AMessageAtAHostOnlyTheHostMapKnowsPlaysToItsEndWithOnlyTheBearer) {
    PhoneVoicemailHistory& shown = openMpv();
    VoicemailPlayerState& message = *shown.state().player(u"vm-01"_s);
    QCoro::Task<> starting = message.handleMedia(true);
    ASSERT_TRUE(waitUntil([&] { return !message.isPlaying(); }, 20000));
    // Having stopped is not enough, since a failed message is not playing either. The listened
    // mark tells the two apart.
    ASSERT_TRUE(waitUntil([&] { return listened(); })) << log.text().toStdString();
    EXPECT_TRUE(snacks.isEmpty()) << snacks.join(u'\n').toStdString();
    const auto streamed = exchange->requestsTo(u"/user/getVoicemail/"_s);
    ASSERT_EQ(streamed.size(), 1u);
    // The whole list is compared, so one more header among those ownHeaders() returns fails the
    // test.
    EXPECT_EQ(testing::ownHeaders(streamed.front()),
              (QList<QPair<QByteArray, QByteArray>>{{"authorization", "Bearer " + token.toUtf8()}}));
    // Ended before the count reached the declared minute: played to its end.
    EXPECT_EQ(message.progress(), 60);
    EXPECT_EQ(exchange->countOf(u"/user/markVoicemailAsListened/"_s), 1);
}

TEST_F(VoicemailMpvTest, ARefusedStreamShowsTheErrorAndTheMessageStaysUnlistened) {
    PhoneVoicemailHistory& shown = openMpv();
    exchange->failNext(u"/user/getVoicemail/"_s,
                       ExchangeDouble::Answer::json(401, QByteArray(R"({"message":"no"})")), 5);
    playAndFail(shown);
    // openMpv() defaults to French, hence the French texts here and below.
    EXPECT_EQ(snacks.first(), u"Impossible de lire le message vocal"_s);
    EXPECT_EQ(shown.model().index(0).data(VoicemailModel::NotListenedRole).toString(), u"Non écouté"_s);
}

// Another host serving the same audio, which the roots trust and the host map reaches
// (other.test): neither a redirect nor a playlist of the exchange's leads there.
enum class Elsewhere { Redirect, Playlist };

class VoicemailMpvElsewhereTest : public VoicemailMpvTest, public ::testing::WithParamInterface<Elsewhere> {
protected:
    void SetUp() override {
        VoicemailMpvTest::SetUp();
        other = std::make_unique<ExchangeDouble>(ExchangeDouble::Role::Exchange, *pki, u"other.test"_s);
        other->setApplicationToken(testing::kTestAppToken.toUtf8());
        // The second host has the same token and audio as the exchange, so a player that did go
        // there would find a sound to play.
        other->voicemailAudio = audio;
        ASSERT_TRUE(other->listen(otherPort));
    }
    std::unique_ptr<ExchangeDouble> other;
};

TEST_P(VoicemailMpvElsewhereTest, IsNotFollowedAndTheMessageDoesNotPlay) {
    const QUrl there(u"https://other.test/api/v1/user/getVoicemail/vm-01"_s);
    if (GetParam() == Elsewhere::Redirect)
        exchange->redirectNext(u"/user/getVoicemail/"_s, there);
    else
        exchange->voicemailAudio = "#EXTM3U\n" + there.toEncoded() + "\n";
    PhoneVoicemailHistory& shown = openMpv();
    playAndFail(shown);
    EXPECT_EQ(snacks.first(), u"Impossible de lire le message vocal"_s);
    // One request also shows that the failed message was not fetched again.
    EXPECT_EQ(exchange->countOf(u"/user/getVoicemail/"_s), 1);
    testing::spinFor(300);
    EXPECT_TRUE(other->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, VoicemailMpvElsewhereTest,
                         ::testing::Values(Elsewhere::Redirect, Elsewhere::Playlist), [](const auto& info) {
                             return std::string(info.param == Elsewhere::Redirect ? "Redirect" : "Playlist");
                         });

// The exchange's name leads to a server whose certificate no trusted root signed.
struct UntrustedCase {
    QLocale::Language language;
    QLocale::Country country;
    const char* text;
};

class VoicemailMpvUntrustedTest : public VoicemailMpvTest,
                                  public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(VoicemailMpvUntrustedTest, FailsInTheHandshakeWithTheUnableToPlayText) {
    // The server's certificate is made for other.test, the name the client will ask for, so the
    // signer is what the handshake has to object to.
    testing::TestPki stranger(u"Unknown CA"_s);
    ASSERT_TRUE(stranger.isValid());
    ExchangeDouble untrusted(ExchangeDouble::Role::Exchange, stranger, u"other.test"_s);
    untrusted.voicemailAudio = audio;
    ASSERT_TRUE(untrusted.listen(otherPort));
    PhoneVoicemailHistory& shown = openMpv(QLocale(GetParam().language, GetParam().country));
    // The domain changes only after openMpv() has loaded the list from the real exchange. Changed
    // earlier, the list request would go to the untrusted server and the page would have no
    // message to play.
    AccountData record = *session->token();
    record.domainName = u"other.test"_s;
    run(session->setAccountData(record));
    playAndFail(shown);
    EXPECT_EQ(snacks.first(), QString::fromUtf8(GetParam().text));
    // Refused in the handshake: the bearer never went out.
    EXPECT_TRUE(untrusted.requests().empty());
    // The snack bar reads the same for a refused stream, so the log is what ties this failure to
    // TLS.
    EXPECT_TRUE(log.contains(u"TLS"_s)) << log.text().toStdString();
}

// The tests are named by language code, fr, en and de, so a second case in one of these languages
// would clash.
INSTANTIATE_TEST_SUITE_P(
    Languages, VoicemailMpvUntrustedTest,
    ::testing::Values(
        UntrustedCase{QLocale::French, QLocale::France, "Impossible de lire le message vocal"},
        UntrustedCase{QLocale::English, QLocale::UnitedStates, "Unable to play the voice message"},
        UntrustedCase{QLocale::German, QLocale::Germany, "Die Sprachnachricht kann nicht abgespielt werden"}),
    [](const auto& info) { return QLocale::languageToCode(info.param.language).toStdString(); });

} // namespace
} // namespace calvoro

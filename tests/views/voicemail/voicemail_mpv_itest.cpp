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

// The page with libmpv's players on a sound server of the test's own, streaming from a
// double that libmpv reaches by name (localhost) with the test CA trusted.
class VoicemailMpvTest : public testing::VoicemailFixture {
protected:
    static void SetUpTestSuite() {
        VoicemailFixture::SetUpTestSuite();
        std::setlocale(LC_NUMERIC, "C");
    }
    void SetUp() override {
        VoicemailFixture::SetUp();
        ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
        ASSERT_TRUE(folder.isValid());
        local = std::make_unique<ExchangeDouble>(ExchangeDouble::Role::Exchange, *pki, u"localhost"_s);
        local->setApplicationToken(testing::kTestAppToken.toUtf8());
        local->voicemails = QJsonArray{voicemail(u"vm-01"_s, u"Paul"_s, 60)};
        // A sound long enough to be heard playing.
        QFile sound(QStringLiteral(CALVORO_FIXTURES_DIR "/../../assets/sounds/hangup_sound.mp3"));
        ASSERT_TRUE(sound.open(QIODevice::ReadOnly));
        local->voicemailAudio = sound.readAll();
        ASSERT_TRUE(local->listen());
        token = local->issueToken();
        AccountData record;
        record.token = token;
        record.refreshToken = local->refreshToken();
        record.domainName = u"localhost:"_s + QString::number(local->port());
        run(session->setAccountData(record));
        run(session->setSipAccount(SipAccount{u"pw"_s, u"1001"_s, u"Desk"_s}));
    }
    void TearDown() override {
        EXPECT_FALSE(log.contains(token));
        page.reset();
        VoicemailFixture::TearDown();
    }
    VoicemailHistoryServices mpvServices() {
        VoicemailHistoryServices made = services(QLocale(QLocale::French, QLocale::France));
        made.players.makePlayer = [this]() -> std::shared_ptr<AudioPlayer> {
            return std::make_shared<MpvAudioPlayer>(MpvAudioPlayer::Options{folder.path(), u"pulse"_s});
        };
        return made;
    }
    PhoneVoicemailHistory& openMpv() {
        window = std::make_unique<QWidget>();
        window->resize(500, 750);
        page = std::make_unique<PhoneVoicemailHistory>(
            mpvServices(), QLocale(QLocale::French, QLocale::France), window.get());
        window->show();
        EXPECT_TRUE(waitUntil(
            [&] { return page->state().shownList().size() == 1 && !page->state().isRefreshing(); }));
        return *page;
    }
    bool listened() const { return page->model().index(0).data(VoicemailModel::ListenedRole).toBool(); }

    testing::PulseFixture pulse;
    QTemporaryDir folder;
    std::unique_ptr<ExchangeDouble> local;
    QString token;
    LogCapture log;
};

TEST_F(VoicemailMpvTest, TheStreamCarriesOnlyTheBearerAndPlaysToItsEnd) {
    PhoneVoicemailHistory& shown = openMpv();
    VoicemailPlayerState& message = *shown.state().player(u"vm-01"_s);
    QCoro::Task<> starting = message.handleMedia(true);
    ASSERT_TRUE(waitUntil([&] { return !message.isPlaying(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return listened(); })) << log.text().toStdString();
    EXPECT_TRUE(snacks.isEmpty()) << snacks.join(u'\n').toStdString();
    const auto streamed = local->requestsTo(u"/user/getVoicemail/"_s);
    ASSERT_FALSE(streamed.empty());
    for (const auto& request : streamed) {
        EXPECT_EQ(request.header("Authorization"), "Bearer " + token.toUtf8());
        EXPECT_FALSE(request.hasHeader("AppToken"));
    }
    // Ended before the count reached the declared minute: played to its end.
    EXPECT_EQ(message.progress(), 60);
    EXPECT_EQ(local->countOf(u"/user/markVoicemailAsListened/"_s), 1);
}

TEST_F(VoicemailMpvTest, ARefusedStreamShowsTheErrorAndTheMessageStaysUnlistened) {
    PhoneVoicemailHistory& shown = openMpv();
    local->failNext(u"/user/getVoicemail/"_s,
                    ExchangeDouble::Answer::json(401, QByteArray(R"({"message":"no"})")), 5);
    VoicemailPlayerState& message = *shown.state().player(u"vm-01"_s);
    QCoro::Task<> starting = message.handleMedia(true);
    ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }, 20000));
    EXPECT_EQ(snacks.first(), u"Impossible de lire le message vocal"_s);
    EXPECT_FALSE(message.isPlaying());
    testing::spinFor(200);
    EXPECT_FALSE(listened());
    EXPECT_EQ(local->countOf(u"/user/markVoicemailAsListened/"_s), 0);
    EXPECT_EQ(shown.model().index(0).data(VoicemailModel::NotListenedRole).toString(), u"Non écouté"_s);
}

} // namespace
} // namespace calvoro

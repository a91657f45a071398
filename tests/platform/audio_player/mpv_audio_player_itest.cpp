/*
 * Runs the mpv-backed player against a private PulseAudio server and, for streams, an HTTPS double
 * on localhost. Opening, playing, seeking and the like are tasks that await runs to their end on
 * the event loop, while the handler installed by makePlayer collects events and error messages in
 * the fixture. The tests then compare the task's result, the recorded events and the number of
 * streams the sound server reports. The fixtures stack: the HTTPS one adds a certificate
 * authority, a bearer and a log capture, and the last one a second host that must receive no
 * request during a test.
 */
#include "platform/audio_player/mpv_audio_player.h"

#include "base/log.h"

#include "support/exchange_double.h"
#include "support/pulse_fixture.h"
#include "support/test_pki.h"
#include "support/wait_until.h"

#include "platform/audio_player/player_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <optional>

namespace calvoro {
namespace {

using testing::await;
using testing::ExchangeDouble;
using testing::PulseFixture;
using testing::soundPath;
using testing::TestPki;
using testing::waitUntil;
using EventType = AudioPlayer::EventType;

// A file that cannot be opened gives the same empty array as an empty file, so the caller has to
// check the result.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A player on a PulseAudio of the test's own, with its events recorded in order.
class MpvAudioPlayerTest : public ::testing::Test {
protected:
    // libmpv refuses to create a handle unless LC_NUMERIC is "C", and a Qt application object
    // takes the locale from the environment on Unix, so it is set here before a player is made.
    static void SetUpTestSuite() { std::setlocale(LC_NUMERIC, "C"); }

    void SetUp() override {
        // The sound server comes first, so that it is running when the player made below uses its
        // pulse output.
        ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
        ASSERT_TRUE(folder.isValid());
        player = makePlayer();
        // A fatal failure in SetUp keeps gtest from running the test body, which therefore uses
        // player without a null check.
        ASSERT_TRUE(player->isValid());
    }

    std::unique_ptr<MpvAudioPlayer> makePlayer() {
        auto made =
            std::make_unique<MpvAudioPlayer>(MpvAudioPlayer::Options{folder.path(), QStringLiteral("pulse")});
        // Each player made here reports into the same events and errors, so a fixture that runs a
        // second player has to clear both afterwards.
        made->setEventHandler([this](const AudioPlayer::Event& event) {
            events.push_back(event.type);
            if (event.type == EventType::Error) errors.append(event.message);
        });
        return made;
    }

    // A failed query gives -1, so a wait for 0 or 1 streams is not met by a sound server that did
    // not answer.
    int sinkInputCount() {
        const auto inputs = pulse.sinkInputs();
        return inputs ? static_cast<int>(inputs->size()) : -1;
    }
    // Looks through everything recorded since the list was last cleared, so an event from an
    // earlier step still counts.
    bool saw(EventType type) const { return std::find(events.begin(), events.end(), type) != events.end(); }

    PulseFixture pulse;
    QTemporaryDir folder;
    std::unique_ptr<MpvAudioPlayer> player;
    std::vector<EventType> events;
    QStringList errors;
};

TEST_F(MpvAudioPlayerTest, AFilePlaysOnceOnTheSoundServerToItsEnd) {
    // await gives an optional<bool>. Comparing it with true fails a refusal as well as a task that
    // threw or ran out of time; a plain truth test would accept an optional that holds false.
    ASSERT_EQ(await(player->open(soundPath("hangup_sound.mp3"))), true);
    EXPECT_EQ(player->mpvProperty("loop-file"), QStringLiteral("no"));
    ASSERT_EQ(await(player->play()), true);
    ASSERT_TRUE(waitUntil([&] { return saw(EventType::Playing); }));
    // The file lasts about 0.84 seconds, so the stream has to be seen on the server within that
    // time.
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return saw(EventType::Ended); }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    // In mpv's order: loaded, playing, then the end (positions between).
    std::vector<EventType> main;
    // How many Position events arrive depends on timing, so they are left out before the exact
    // comparison.
    for (EventType type : events)
        if (type != EventType::Position) main.push_back(type);
    EXPECT_EQ(main, (std::vector<EventType>{EventType::Loaded, EventType::Playing, EventType::Ended}));
    // The duration is still known after the end. With the tolerance of 0.1, values from 0.74 to
    // 0.94 seconds pass.
    ASSERT_TRUE(player->duration().has_value());
    EXPECT_NEAR(*player->duration(), 0.84, 0.1);
}

TEST_F(MpvAudioPlayerTest, LoopSeekPauseStopAndPlayAgain) {
    // Set before open and read back from mpv as "inf" once the file is loaded.
    player->setLoop(true);
    ASSERT_EQ(await(player->open(soundPath("outgoing_call.ogg"))), true);
    EXPECT_EQ(player->mpvProperty("loop-file"), QStringLiteral("inf"));
    ASSERT_EQ(await(player->play()), true);
    ASSERT_TRUE(waitUntil([&] { return saw(EventType::Playing); }));
    ASSERT_TRUE(player->duration().has_value());
    EXPECT_NEAR(*player->duration(), 4.0, 0.1);

    ASSERT_EQ(await(player->seek(3.0)), true);
    // An unknown position counts as 0 here and as 4 in the next wait, so in both it leaves the
    // condition unmet instead of passing by accident.
    EXPECT_TRUE(waitUntil([&] { return player->position().value_or(0) >= 3.0; }));
    // Past the end of the cadence it starts again instead of ending.
    EXPECT_TRUE(waitUntil([&] { return player->position().value_or(4) < 1.0; }));
    EXPECT_FALSE(saw(EventType::Ended));

    ASSERT_EQ(await(player->pause()), true);
    EXPECT_TRUE(waitUntil([&] { return saw(EventType::Paused); }));

    ASSERT_EQ(await(player->stop()), true);
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 0; }));
    // A stop takes the stream off the server but is not reported as the end of the file.
    EXPECT_FALSE(saw(EventType::Ended));
    // The first Playing is still in the list; without the clear the wait for the second one would
    // be met at once.
    events.clear();
    // The source is kept: play starts it again from its start.
    ASSERT_EQ(await(player->play()), true);
    EXPECT_TRUE(waitUntil([&] { return saw(EventType::Playing); }));
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 1; }));

    // After release the player is no longer valid, and play and stop end with false. They do not
    // throw, which await would turn into nullopt and the comparisons with false would reject.
    ASSERT_TRUE(await(player->release()));
    EXPECT_FALSE(player->isValid());
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 0; }));
    EXPECT_EQ(await(player->play()), false);
    EXPECT_EQ(await(player->stop()), false);
}

TEST_F(MpvAudioPlayerTest, AMissingFileFailsWithAnErrorEvent) {
    // Nothing creates this file in the temporary folder. The open ends with false, and so does a
    // play with no source loaded.
    EXPECT_EQ(await(player->open(folder.filePath(QStringLiteral("none.ogg")))), false);
    EXPECT_TRUE(saw(EventType::Error));
    EXPECT_EQ(await(player->play()), false);
    EXPECT_EQ(sinkInputCount(), 0);
}

TEST_F(MpvAudioPlayerTest, OtherProtocolsAndMultiLineHeadersAreRefused) {
    EXPECT_EQ(await(player->open(QStringLiteral("http://127.0.0.1:9/a.wav"))), false);
    EXPECT_EQ(await(player->open(QStringLiteral("av://lavfi:sine"))), false);
    // The same file plays in the first test, so it is the header value that is refused: its line
    // break would put a second field, X-B, into the request.
    EXPECT_EQ(await(player->open(soundPath("hangup_sound.mp3"), {{"X-A", "one\r\nX-B: two"}})), false);
    // One Error event, and so one message, for each of the three refused opens.
    EXPECT_EQ(errors.size(), 3);
}

// HTTPS from the exchange's double: the header fields as given, the certificate checked.
class MpvAudioPlayerHttpsTest : public MpvAudioPlayerTest {
protected:
    void SetUp() override {
        MpvAudioPlayerTest::SetUp();
        ASSERT_TRUE(pki.isValid()) << pki.error().toStdString();
        pki.trustInDefaultConfiguration();
        exchange = std::make_unique<ExchangeDouble>(ExchangeDouble::Role::Exchange, pki,
                                                    QStringLiteral("localhost"));
        // A file that lasts long enough to be heard.
        exchange->voicemailAudio = readAll(soundPath("hangup_sound.mp3"));
        // Without this check a sound file that could not be read would leave the double serving
        // nothing, and the stream tests would fail far from the cause.
        ASSERT_FALSE(exchange->voicemailAudio.isEmpty());
        ASSERT_TRUE(exchange->listen());
        bearer = exchange->issueToken();
    }
    void TearDown() override {
        // The errors are logged, with mpv's own words; the bearer never is.
        EXPECT_FALSE(log.contains(bearer));
        MpvAudioPlayerTest::TearDown();
    }
    static QString voicemailUrl(const QString& authority) {
        return QStringLiteral("https://") + authority + QStringLiteral("/api/v1/user/getVoicemail/vm-1001-1");
    }
    // mpv reads a header list given as one string as separated by commas, so the commas in X-Note
    // show whether a value is passed on whole or split into several fields.
    QList<AudioPlayer::Header> headers() const {
        return {{"Authorization", "Bearer " + bearer.toUtf8()}, {"X-Note", "one, two,three"}};
    }

    LogCapture log;
    TestPki pki;
    std::unique_ptr<ExchangeDouble> exchange;
    QString bearer;
};

TEST_F(MpvAudioPlayerHttpsTest, AStreamPlaysWithItsHeaderFieldsCommasKept) {
    const QString url = voicemailUrl(QStringLiteral("localhost:") + QString::number(exchange->port()));
    ASSERT_EQ(await(player->open(url, headers())), true) << errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(await(player->play()), true);
    ASSERT_TRUE(waitUntil([&] { return saw(EventType::Ended); }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    const auto requests = exchange->requestsTo(QStringLiteral("/user/getVoicemail/"));
    ASSERT_FALSE(requests.empty());
    // The number of requests for one stream is left open, but each of them has to carry both
    // fields unchanged.
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer " + bearer.toUtf8());
        EXPECT_EQ(request.header("X-Note"), "one, two,three");
    }
}

TEST_F(MpvAudioPlayerHttpsTest, AnUntrustedCertificateFailsWithAnErrorEvent) {
    // This authority is not added to the trusted ones. The audio is the same as in the working
    // double and the token is issued by the server that is asked, so the certificate is the
    // difference under test.
    TestPki stranger(QStringLiteral("Unknown CA"));
    ASSERT_TRUE(stranger.isValid());
    ExchangeDouble untrusted(ExchangeDouble::Role::Exchange, stranger, QStringLiteral("localhost"));
    untrusted.voicemailAudio = exchange->voicemailAudio;
    ASSERT_TRUE(untrusted.listen());
    const QString token = untrusted.issueToken();
    const QString url = voicemailUrl(QStringLiteral("localhost:") + QString::number(untrusted.port()));
    EXPECT_EQ(await(player->open(url, {{"Authorization", "Bearer " + token.toUtf8()}})), false);
    EXPECT_TRUE(saw(EventType::Error));
    EXPECT_FALSE(saw(EventType::Playing));
    // Refused in the handshake: the bearer never went out.
    EXPECT_TRUE(untrusted.requests().empty());
    EXPECT_EQ(sinkInputCount(), 0);
}

// Another host that serves the same file and that mpv would trust: shown to play
// directly first, so that a request that went there would have been answered.
class MpvAudioPlayerElsewhereTest : public MpvAudioPlayerHttpsTest {
protected:
    void SetUp() override {
        MpvAudioPlayerHttpsTest::SetUp();
        other = std::make_unique<ExchangeDouble>(ExchangeDouble::Role::Exchange, pki,
                                                 QStringLiteral("other.test"),
                                                 QStringList{QStringLiteral("IP:127.0.0.1")});
        other->voicemailAudio = exchange->voicemailAudio;
        ASSERT_TRUE(other->listen());
        otherUrl = voicemailUrl(QStringLiteral("127.0.0.1:") + QString::number(other->port()));
        // A separate player, so that the one the tests use has no earlier open behind it.
        auto direct = makePlayer();
        ASSERT_EQ(
            await(direct->open(otherUrl, {{"Authorization", "Bearer " + other->issueToken().toUtf8()}})),
            true);
        // Released before the requests are cleared, so that the direct player does not add one
        // afterwards.
        ASSERT_TRUE(await(direct->release()));
        other->clearRequests();
        events.clear();
        errors.clear();
        url = voicemailUrl(QStringLiteral("localhost:") + QString::number(exchange->port()));
    }

    std::unique_ptr<ExchangeDouble> other;
    QString otherUrl;
    QString url;
};

TEST_F(MpvAudioPlayerElsewhereTest, ARedirectIsNotFollowed) {
    exchange->redirectNext(QStringLiteral("/user/getVoicemail/"), QUrl(otherUrl));
    EXPECT_EQ(await(player->open(url, headers())), false);
    EXPECT_TRUE(saw(EventType::Error));
    // One request and no more: the refused redirect does not lead to a second attempt.
    EXPECT_EQ(exchange->countOf(QStringLiteral("/user/getVoicemail/")), 1);
    EXPECT_TRUE(other->requests().empty());
    EXPECT_TRUE(log.contains(QStringLiteral("audio player: "))); // the failure was logged
}

TEST_F(MpvAudioPlayerElsewhereTest, APlaylistThatNamesAnotherHostIsNotFollowed) {
    // The body is an M3U playlist in place of audio, with the other host's URL as its one entry.
    exchange->voicemailAudio = "#EXTM3U\n" + otherUrl.toUtf8() + "\n";
    EXPECT_EQ(await(player->open(url, headers())), false);
    EXPECT_TRUE(saw(EventType::Error));
    // mpv has gone through its playlist and rests.
    EXPECT_TRUE(waitUntil([&] { return player->mpvProperty("idle-active") == QStringLiteral("yes"); }));
    // That something does not happen cannot be waited for, so the event loop runs a while longer
    // to let a late request arrive before the list is checked.
    testing::spinFor(300);
    EXPECT_TRUE(other->requests().empty());
    EXPECT_FALSE(saw(EventType::Playing));
}

} // namespace
} // namespace calvoro

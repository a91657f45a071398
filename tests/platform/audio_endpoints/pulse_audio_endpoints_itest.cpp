/*
 * Checks listing the sound outputs and choosing the default one against a PulseAudio server that
 * each test starts for itself with three sinks. Requests are asynchronous: the fixture's helpers
 * return a shared record at once, a callback fills it later, and a test waits for its done flag
 * before reading the rest. What the server really took over is read back separately through pactl,
 * so a success reported by the code under test is not simply believed.
 */
#include "platform/audio_endpoints/pulse_audio_endpoints.h"

#include "support/pulse_fixture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace calvoro {
namespace {

using testing::PulseFixture;
using testing::spinFor;
using testing::waitUntil;

// A failed listing leaves endpoints empty just as an unanswered one does, so done is what tells
// the two apart.
struct Listing {
    bool done = false;
    std::optional<std::vector<AudioEndpoint>> endpoints;
    QString error;
};

struct Setting {
    bool done = false;
    std::optional<QString> error;
};

class PulseAudioEndpointsTest : public ::testing::Test {
protected:
    // The order matters: the listing is compared in sequence, and speaker, the first, is expected
    // to be the default at the start.
    void SetUp() override {
        pulse.setLayout(
            {{QStringLiteral("speaker"), QStringLiteral("Speaker")},
             {QStringLiteral("headset"), QStringLiteral("Headset_USB")},
             {QStringLiteral("buds"), QStringLiteral("Bluetooth_Buds"), QStringLiteral("bluetooth")}},
            {});
        ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    }

    // Starts a listing; the answer lands in the returned record, which outlives the call.
    std::shared_ptr<Listing> list() {
        auto out = std::make_shared<Listing>();
        // The callback holds the record by value, so an answer that comes after a failed wait
        // still writes to live memory.
        endpoints.listOutputs(
            [out](const std::optional<std::vector<AudioEndpoint>>& found, const QString& error) {
                out->done = true;
                out->endpoints = found;
                out->error = error;
            });
        return out;
    }
    std::shared_ptr<Setting> makeDefault(const QString& id) {
        auto out = std::make_shared<Setting>();
        endpoints.setDefaultOutput(id, [out](const std::optional<QString>& error) {
            out->done = true;
            out->error = error;
        });
        return out;
    }
    QString defaultSink() {
        // If pactl gives nothing, the result is an empty string, which equals no sink name and
        // fails the comparison.
        return QString::fromUtf8(pulse.pactl({QStringLiteral("get-default-sink")}).value_or("").trimmed());
    }

    PulseFixture pulse;
    PulseAudioEndpoints endpoints;
};

TEST_F(PulseAudioEndpointsTest, ListsTheSinksInTheServersOrderWithTheirDescriptions) {
    auto listing = list();
    // Never inside the call.
    EXPECT_FALSE(listing->done);
    ASSERT_TRUE(waitUntil([&] { return listing->done; }));
    ASSERT_TRUE(listing->endpoints) << listing->error.toStdString();
    QStringList seen;
    for (const AudioEndpoint& endpoint : *listing->endpoints) {
        seen << endpoint.id + QLatin1Char('=') + endpoint.name;
        // Null sinks idle or sleep while nothing plays.
        EXPECT_TRUE(endpoint.state == AudioEndpoint::State::Idle ||
                    endpoint.state == AudioEndpoint::State::Suspended);
    }
    EXPECT_EQ(seen, (QStringList{"speaker=Speaker", "headset=Headset_USB", "buds=Bluetooth_Buds"}));
    EXPECT_EQ(endpoints.pendingRequests(), 0);
}

TEST_F(PulseAudioEndpointsTest, MakesAnOutputTheDefaultAndRefusesAnUnknownOne) {
    ASSERT_EQ(defaultSink(), QStringLiteral("speaker"));
    // Each request on a connection of its own, one after the other: a closed one must
    // not hold up the next.
    for (const char* id : {"buds", "headset", "speaker", "buds"}) {
        // The last round leaves buds as the default, which the refusals below expect to find
        // unchanged.
        SCOPED_TRACE(id);
        auto made = makeDefault(QLatin1String(id));
        EXPECT_FALSE(made->done);
        // Waiting only half the timeout keeps a request that merely ran out of time from passing
        // as answered.
        ASSERT_TRUE(waitUntil([&] { return made->done; }, PulseAudioEndpoints::kTimeoutMs / 2));
        EXPECT_FALSE(made->error) << made->error->toStdString();
        EXPECT_EQ(defaultSink(), QLatin1String(id));
    }

    for (const QString& id : {QStringLiteral("nowhere"), QString()}) {
        SCOPED_TRACE(id.toStdString());
        auto refused = makeDefault(id);
        ASSERT_TRUE(waitUntil([&] { return refused->done; }, PulseAudioEndpoints::kTimeoutMs / 2));
        ASSERT_TRUE(refused->error);
        // The refusal must be about the unknown id, not the message of a timeout.
        EXPECT_FALSE(refused->error->contains(QStringLiteral("in time"))) << refused->error->toStdString();
        EXPECT_EQ(defaultSink(), QStringLiteral("buds"));
    }
}

TEST_F(PulseAudioEndpointsTest, WithoutAServerEveryRequestFailsSoon) {
    ASSERT_TRUE(pulse.stop());
    auto listing = list();
    auto made = makeDefault(QStringLiteral("buds"));
    // Both requests are outstanding together, and the wait exceeds the timeout, so failing by
    // timeout is accepted here too.
    ASSERT_TRUE(
        waitUntil([&] { return listing->done && made->done; }, PulseAudioEndpoints::kTimeoutMs + 2000));
    EXPECT_FALSE(listing->endpoints);
    EXPECT_FALSE(listing->error.isEmpty());
    EXPECT_TRUE(made->error);
}

TEST_F(PulseAudioEndpointsTest, NoAnswerComesAfterTheObjectIsGone) {
    auto gone = std::make_unique<PulseAudioEndpoints>();
    bool answered = false;
    gone->listOutputs([&](const auto&, const QString&) { answered = true; });
    gone->setDefaultOutput(QStringLiteral("buds"), [&](const auto&) { answered = true; });
    EXPECT_EQ(gone->pendingRequests(), 2);
    gone.reset();
    // Runs on for a while so that a leftover callback would have its chance to set the flag.
    spinFor(300);
    EXPECT_FALSE(answered);
    EXPECT_EQ(defaultSink(), QStringLiteral("speaker"));
}

} // namespace
} // namespace calvoro

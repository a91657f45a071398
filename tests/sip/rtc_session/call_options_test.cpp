/*
 * Checks how the loosely typed option maps of a call turn into typed records: connection
 * configuration and constraints, offer options, capture request and session timer expiry. Each
 * conversion is a plain function call whose result is compared on the spot, so the tests share no
 * state. Beyond plain copying they pin down the edges: absent maps, dropped entries, values of the
 * wrong kind and which of two competing keys wins.
 */
#include "sip/rtc_session/call_options.h"

#include <gtest/gtest.h>

namespace calvoro::sip {
namespace {

// The maps the facade builds for a call.
TEST(CallOptions, FacadeMapsBecomeTheMediaLayersRecords) {
    // The first server gives urls as a plain string and the second as a list, and both are
    // accepted. The third has no urls, so it is dropped and three entries become two servers.
    const QVariantMap pcConfig{
        {QStringLiteral("sdpSemantics"), QStringLiteral("plan-b")},
        {QStringLiteral("iceTransportPolicy"), QStringLiteral("relay")},
        {QStringLiteral("iceServers"),
         QVariantList{
             QVariantMap{{QStringLiteral("urls"), QStringLiteral("stun:stun.example:3478")}},
             QVariantMap{{QStringLiteral("urls"), QVariantList{QStringLiteral("turn:t.example:3478")}},
                         {QStringLiteral("username"), QStringLiteral("u")},
                         {QStringLiteral("credential"), QStringLiteral("c")}},
             QVariantMap{{QStringLiteral("username"), QStringLiteral("no urls")}}}}};
    const RTCConfiguration configuration = toRTCConfiguration(pcConfig);
    EXPECT_EQ(configuration.sdpSemantics, "plan-b");
    EXPECT_EQ(configuration.iceTransportPolicy, "relay");
    ASSERT_EQ(configuration.iceServers.size(), 2u);
    EXPECT_EQ(configuration.iceServers[0].urls, QStringList{"stun:stun.example:3478"});
    EXPECT_EQ(configuration.iceServers[1].username, "u");
    EXPECT_EQ(configuration.iceServers[1].credential, "c");
    EXPECT_EQ(toRTCConfiguration(std::nullopt).sdpSemantics, "unified-plan");

    // The flag sits in a map inside the optional list, so the lookup has to reach into that list.
    // The default is true, which is why the map says false.
    const QVariantMap rtcConstraints{
        {QStringLiteral("mandatory"), QVariantMap{}},
        {QStringLiteral("optional"),
         QVariantList{QVariantMap{{QStringLiteral("DtlsSrtpKeyAgreement"), false}}}}};
    EXPECT_FALSE(toPeerConnectionConstraints(rtcConstraints).dtlsSrtpKeyAgreement);
    EXPECT_TRUE(toPeerConnectionConstraints(std::nullopt).dtlsSrtpKeyAgreement);
}

struct OfferCase {
    const char* name;
    std::optional<QVariantMap> constraints;
    // No value means the option stays unset, which differs from false: Mandatory expects video
    // false, Absent expects no value.
    std::optional<bool> audio, video;
    bool iceRestart;
};
class CallOptionsOfferTest : public ::testing::TestWithParam<OfferCase> {};

TEST_P(CallOptionsOfferTest, OfferConstraintsGiveTheOfferOptions) {
    const RTCOfferOptions options = toOfferOptions(GetParam().constraints);
    EXPECT_EQ(options.offerToReceiveAudio, GetParam().audio);
    EXPECT_EQ(options.offerToReceiveVideo, GetParam().video);
    EXPECT_EQ(options.iceRestart, GetParam().iceRestart);
}

// In ModernKeysWin the mandatory block says false and the top-level key says true, and true is the
// result. In WrongKindIsAbsent the integer 1 is not read as true. The case names become part of
// the test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CallOptionsOfferTest,
    ::testing::Values(OfferCase{"Absent", std::nullopt, std::nullopt, std::nullopt, false},
                      OfferCase{"Mandatory",
                                QVariantMap{{QStringLiteral("mandatory"),
                                             QVariantMap{{QStringLiteral("OfferToReceiveAudio"), true},
                                                         {QStringLiteral("OfferToReceiveVideo"), false}}},
                                            {QStringLiteral("optional"), QVariantList{}}},
                                true, false, false},
                      OfferCase{"IceRestartInMandatory",
                                QVariantMap{{QStringLiteral("mandatory"),
                                             QVariantMap{{QStringLiteral("IceRestart"), true}}}},
                                std::nullopt, std::nullopt, true},
                      OfferCase{"ModernKeysWin",
                                QVariantMap{{QStringLiteral("mandatory"),
                                             QVariantMap{{QStringLiteral("OfferToReceiveAudio"), false}}},
                                            {QStringLiteral("offerToReceiveAudio"), true}},
                                true, std::nullopt, false},
                      OfferCase{"WrongKindIsAbsent",
                                QVariantMap{{QStringLiteral("mandatory"),
                                             QVariantMap{{QStringLiteral("OfferToReceiveAudio"), 1}}}},
                                std::nullopt, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallOptions, MediaConstraintsGiveTheCaptureRequest) {
    const auto voice =
        toMediaStreamConstraints({{QStringLiteral("audio"), true}, {QStringLiteral("video"), false}});
    ASSERT_TRUE(voice.audio);
    EXPECT_TRUE(voice.audio->deviceId.isEmpty());
    EXPECT_FALSE(voice.video);

    // The device is wrapped in an exact map and must come out as the bare mic2. For video, a map
    // of details counts as a request just as true does.
    const auto detailed = toMediaStreamConstraints(
        {{QStringLiteral("audio"),
          QVariantMap{
              {QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), QStringLiteral("mic2")}}},
              {QStringLiteral("echoCancellation"), false}}},
         {QStringLiteral("video"), QVariantMap{{QStringLiteral("facingMode"), QStringLiteral("user")}}}});
    ASSERT_TRUE(detailed.audio);
    EXPECT_EQ(detailed.audio->deviceId, "mic2");
    EXPECT_FALSE(detailed.audio->echoCancellation);
    EXPECT_TRUE(detailed.video);

    const auto none = toMediaStreamConstraints({{QStringLiteral("audio"), false}});
    EXPECT_FALSE(none.audio);
    EXPECT_FALSE(none.video);
}

// A value below 60 is replaced by the default 90, not raised to 60, so 59 gives 90 while 60 stays.
// The nan case matters because ordered comparisons with NaN are false, so a bare test for less
// than 60 would let it through.
TEST(CallOptions, SessionTimersExpiryKeepsSixtySecondsOrMore) {
    EXPECT_EQ(sessionTimersExpiry(QVariant()), 90);
    EXPECT_EQ(sessionTimersExpiry(120), 120);
    EXPECT_EQ(sessionTimersExpiry(QStringLiteral("120")), 120);
    EXPECT_EQ(sessionTimersExpiry(60.0), 60);
    EXPECT_EQ(sessionTimersExpiry(59), 90);
    EXPECT_EQ(sessionTimersExpiry(QStringLiteral("soon")), 90);
    EXPECT_EQ(sessionTimersExpiry(QStringLiteral("nan")), 90);
}

} // namespace
} // namespace calvoro::sip

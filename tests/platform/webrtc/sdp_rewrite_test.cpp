/*
 * Feeds small descriptions and one fixed certificate to the SDP helpers and compares what they
 * return or rewrite. Digests, answer directions and codec choice run from tables, where one
 * parameterized body serves each row; the remaining tests build their input inline. The rewriting
 * helpers change the description in place, so the order of calls within a test matters: candidates
 * must be added before a default can be taken from them or before stripping has anything to
 * remove. Tests share constants and the twoSections() builder, which parses a new description on
 * each call, so no change leaks from one test to another.
 */
#include "platform/webrtc/sdp_rewrite.h"

#include <gtest/gtest.h>

namespace calvoro::platform::sdprewrite {
namespace {

using sip::sdp::directionName;

// A self-signed test certificate (no key kept), with its fingerprints as
// `openssl x509 -noout -fingerprint` prints them.
const char* const kCertificate = "-----BEGIN CERTIFICATE-----\n"
                                 "MIIBgzCCASmgAwIBAgIUHi79mXpUy3Mq2XEu2e+92YZnYf4wCgYIKoZIzj0EAwIw\n"
                                 "FzEVMBMGA1UEAwwMY2Fsdm9yby10ZXN0MB4XDTI2MTIxNjAzMDAzNVoXDTM2MTIx\n"
                                 "MzAzMDAzNVowFzEVMBMGA1UEAwwMY2Fsdm9yby10ZXN0MFkwEwYHKoZIzj0CAQYI\n"
                                 "KoZIzj0DAQcDQgAEAz24iaang3aEE8EA0ZjeWXu/A+KIfX3UPsIcES0MfJYllyL8\n"
                                 "v0ucivRNIGSqP96luc9c08Gzh0aX+2oohBxqD6NTMFEwHQYDVR0OBBYEFMMVQety\n"
                                 "UPt2rfznM79ZbfkOG32uMB8GA1UdIwQYMBaAFMMVQetyUPt2rfznM79ZbfkOG32u\n"
                                 "MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIgCLTxm449Q10d38Px\n"
                                 "MBaqEbVLC7matz22UJIoKl7qscYCIQDerAtGtUJ7f3AGBgn9gBJkEBEliD/pX8FF\n"
                                 "C/GIdEXl7g==\n"
                                 "-----END CERTIFICATE-----\n";
const char* const kSha256 =
    "F1:87:99:0A:8D:C7:45:EA:65:E2:0B:5C:7E:67:DD:76:6C:4A:1C:48:30:5B:AF:65:2B:AC:86:25:CF:EB:41:2A";
const char* const kSha1 = "94:CE:13:C2:83:3C:15:3F:C4:CE:92:26:B7:12:21:B3:40:E2:3A:31";

struct DigestCase {
    const char* name;
    // Used twice: as the argument of certificateDigest and as the first word of the fingerprint
    // text, so the spelling under test, such as "SHA-256", goes through both parsers.
    QString hash;
    QString fingerprint; // as in a=fingerprint; empty: no digest expected
};

// GoogleTest finds this overload through the argument's namespace and prints the case name on
// failure instead of the object's raw bytes.
void PrintTo(const DigestCase& c, std::ostream* out) {
    *out << c.name;
}

class CertificateDigest : public ::testing::TestWithParam<DigestCase> {};

// Checks the two sources of a digest against each other: one hashed from the certificate, the
// other decoded from the hex that openssl printed. They must agree byte for byte, since a DTLS
// peer is identified by this comparison.
TEST_P(CertificateDigest, MatchesTheFingerprintOfTheSameHash) {
    const auto& c = GetParam();
    const auto digest = certificateDigest(QString::fromLatin1(kCertificate), c.hash);
    // An unsupported hash must give an empty result, and there is no fingerprint to parse, so the
    // case ends here.
    if (c.fingerprint.isEmpty()) {
        EXPECT_FALSE(digest);
        return;
    }
    const auto expected = parseFingerprint(c.hash + QLatin1Char(' ') + c.fingerprint);
    // Both optionals are asserted, not just expected, because the comparison below dereferences
    // them.
    ASSERT_TRUE(digest);
    ASSERT_TRUE(expected);
    EXPECT_EQ(*digest, expected->digest);
}

// GoogleTest builds the test names from these case names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Hashes, CertificateDigest,
                         ::testing::Values(DigestCase{"Sha256", "sha-256", kSha256},
                                           DigestCase{"Sha256UpperCase", "SHA-256", kSha256},
                                           DigestCase{"Sha1", "sha-1", kSha1},
                                           DigestCase{"UnknownHash", "md2", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CertificateDigestInput, RefusesTextThatIsNotACertificate) {
    // The inputs fail in different ways: no text at all, markers around invalid base64, markers
    // around an empty body, and base64 without markers.
    for (const char* pem :
         {"", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n",
          "-----BEGIN CERTIFICATE-----\n\n-----END CERTIFICATE-----\n", "MIIBgzCCASmgAwIBAgIU"})
        EXPECT_FALSE(certificateDigest(QString::fromLatin1(pem), QStringLiteral("sha-256"))) << pem;
    // Another certificate's fingerprint does not match.
    const auto digest = certificateDigest(QString::fromLatin1(kCertificate), QStringLiteral("sha-256"));
    // Changes only the first byte, F1 to F2, so the text still parses as a full-length SHA-256
    // digest and the inequality below comes from the value, not from a parse failure.
    const auto other =
        parseFingerprint(QStringLiteral("sha-256 ") + QString::fromLatin1(kSha256).replace(0, 2, "F2"));
    ASSERT_TRUE(digest && other);
    EXPECT_NE(*digest, other->digest);
}

// Hex digits count in either case: "AB:cd:01" becomes the three bytes ab cd 01. Malformed text
// gives no result at all rather than the bytes read so far.
TEST(FingerprintLine, ParsesTheHashAndDigestOrNothing) {
    const auto f = parseFingerprint(QStringLiteral("sha-256 AB:cd:01"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->hashFunction, QStringLiteral("sha-256"));
    EXPECT_EQ(f->digest, QByteArray::fromHex("abcd01"));
    // In order: empty text, a hash without a digest, a byte with one digit, an empty byte between
    // colons, letters that are not hex, and a blank where a colon belongs.
    for (const char* bad :
         {"", "sha-256", "sha-256 AB:C", "sha-256 AB::CD", "sha-256 XY:00", "sha-256 AB CD"})
        EXPECT_FALSE(parseFingerprint(QString::fromLatin1(bad))) << bad;
}

TEST(RemoteFingerprint, TakesTheAudioSectionsOwnElseTheSessions) {
    // Only the session level has a fingerprint at first, so the audio section has to fall back to
    // it.
    auto sdp = SessionDescription::parse(QStringLiteral("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                                                        "a=fingerprint:sha-1 00:11\r\n"
                                                        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"));
    ASSERT_TRUE(remoteFingerprint(sdp));
    EXPECT_EQ(remoteFingerprint(sdp)->hashFunction, QStringLiteral("sha-1"));
    // The session's sha-1 line is still there, so getting 22:33 proves that the section's own line
    // wins.
    sdp.media[0].attributes.add(QStringLiteral("fingerprint"), QStringLiteral("sha-256 22:33"));
    EXPECT_EQ(remoteFingerprint(sdp)->digest, QByteArray::fromHex("2233"));
    // Both levels have to be cleared; with either line left, a fingerprint would still be found.
    sdp.attributes.remove(QStringLiteral("fingerprint"));
    sdp.media[0].attributes.remove(QStringLiteral("fingerprint"));
    EXPECT_FALSE(remoteFingerprint(sdp));
}

// RFC 3264's answer directions, for every pair of offered and wanted direction.
struct AnswerCase {
    // As the offerer wrote it, so from the far end's point of view: SendOnly here means that we
    // can only receive.
    Direction offered;
    // From our own point of view, like the answer below.
    Direction wanted;
    Direction answer;
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << directionName(c.offered).toStdString() << " wanted " << directionName(c.wanted).toStdString();
}

class AnswerDirection : public ::testing::TestWithParam<AnswerCase> {};

// Compares the names rather than the enum values, so that a failure reads "sendonly" against
// "recvonly".
TEST_P(AnswerDirection, SendsOnlyWhatTheOffererReceives) {
    const auto& c = GetParam();
    EXPECT_EQ(directionName(answerDirection(c.offered, c.wanted)), directionName(c.answer));
}

constexpr auto SR = Direction::SendRecv, SO = Direction::SendOnly, RO = Direction::RecvOnly,
               IN = Direction::Inactive;

// A direction survives only if both ends take part in it. Offered SO and wanted SR gives RO, as
// the offerer will not receive; offered SO and wanted SO gives IN, as both would send and neither
// would listen.
INSTANTIATE_TEST_SUITE_P(Table, AnswerDirection,
                         ::testing::Values(AnswerCase{SR, SR, SR}, AnswerCase{SR, SO, SO},
                                           AnswerCase{SR, RO, RO}, AnswerCase{SR, IN, IN},
                                           AnswerCase{SO, SR, RO}, AnswerCase{SO, SO, IN},
                                           AnswerCase{SO, RO, RO}, AnswerCase{RO, SR, SO},
                                           AnswerCase{RO, RO, IN}, AnswerCase{RO, SO, SO},
                                           AnswerCase{IN, SR, IN}, AnswerCase{IN, SO, IN}));

struct CodecCase {
    const char* name;
    const char* mline;   // "m=" line
    const char* rtpmaps; // "a=rtpmap" lines
    // Empty means no restriction; otherwise a codec outside the list is passed over even if the
    // offer has it.
    QStringList allowed;
    // Empty when the offer has no codec we can use, and then chooseAudioFormat must return nothing
    // as well.
    QString expected;
    // Stays at -1 in the cases that expect no codec; the test returns before it would read it.
    int payloadType = -1; // where the offer has the expected codec
};

void PrintTo(const CodecCase& c, std::ostream* out) {
    *out << c.name;
}

class ChooseAudioCodec : public ::testing::TestWithParam<CodecCase> {};

// Opus first, then the first G.711 law, at the number the offer gives it: the answer
// sends at the offer's numbers, whatever dynamic type it chose.
TEST_P(ChooseAudioCodec, PrefersOpusThenTheFirstG711AtTheOffersNumber) {
    const auto& c = GetParam();
    // The line break after the "m=" line is added here, while the rtpmap text brings its own, so a
    // case can leave the rtpmaps empty and still give a well-formed description.
    const auto sdp = SessionDescription::parse(
        QStringLiteral("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n") + QString::fromLatin1(c.mline) +
        QStringLiteral("\r\n") + QString::fromLatin1(c.rtpmaps));
    // The same offer goes through both functions, so the codec name and the name with its payload
    // type cannot drift apart.
    EXPECT_EQ(chooseAudioCodec(sdp, c.allowed), c.expected);
    const auto format = chooseAudioFormat(sdp, c.allowed);
    if (c.expected.isEmpty()) {
        EXPECT_FALSE(format);
        return;
    }
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, (AudioFormat{c.expected, c.payloadType}));
}

// Payload types 0 and 8 are statically PCMU and PCMA and need no rtpmap; dynamic ones are known by
// theirs alone. With "98 0" and 98 mapped to PCMA/16000, the clock rate rules out 98 and the
// choice falls to PCMU at 0. With "0 8 111", Opus wins at 111 although it is listed last.
INSTANTIATE_TEST_SUITE_P(
    Offers, ChooseAudioCodec,
    ::testing::Values(
        CodecCase{
            "OpusAfterG711", "m=audio 9 RTP/AVP 0 8 111", "a=rtpmap:111 opus/48000/2\r\n", {}, "opus", 111},
        CodecCase{
            "OpusAt96UpperCase", "m=audio 9 RTP/AVP 96", "a=rtpmap:96 OPUS/48000/2\r\n", {}, "opus", 96},
        CodecCase{"OpusAt120", "m=audio 9 RTP/AVP 8 120", "a=rtpmap:120 opus/48000/2\r\n", {}, "opus", 120},
        CodecCase{"StaticPcmuWithoutRtpmap",
                  "m=audio 9 RTP/AVP 0 101",
                  "a=rtpmap:101 telephone-event/8000\r\n",
                  {},
                  "PCMU",
                  0},
        CodecCase{"PcmaFirst", "m=audio 9 RTP/AVP 8 0", "", {}, "PCMA", 8},
        CodecCase{"DynamicPcma", "m=audio 9 RTP/AVP 97", "a=rtpmap:97 PCMA/8000\r\n", {}, "PCMA", 97},
        // Our encoders run at 48 kHz (Opus) and 8 kHz (G.711) only.
        CodecCase{
            "WidebandPcmaSkipped", "m=audio 9 RTP/AVP 98 0", "a=rtpmap:98 PCMA/16000\r\n", {}, "PCMU", 0},
        CodecCase{"NothingKnown", "m=audio 9 RTP/AVP 18 101", "a=rtpmap:18 G729/8000\r\n", {}, ""},
        CodecCase{"NoAudio", "m=video 9 RTP/AVP 96", "a=rtpmap:96 VP8/90000\r\n", {}, ""},
        CodecCase{"OpusNotAllowed",
                  "m=audio 9 RTP/AVP 111 0",
                  "a=rtpmap:111 opus/48000/2\r\n",
                  {"PCMU"},
                  "PCMU",
                  0},
        CodecCase{"OnlyPcmaAllowed", "m=audio 9 RTP/AVP 0", "", {"PCMA"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What the far end says of its own sending stays out of webrtcbin's caps matching.
TEST(StripSenderParameters, LeavesTheReceiverParametersOnly) {
    // Three formats for three outcomes: 96 mixes receiver and sender parameters, 97 has a sender
    // parameter only, and 101 has a value that is not a name=value pair.
    auto sdp = SessionDescription::parse(QStringLiteral(
        "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
        "m=audio 9 RTP/AVP 96 97 101\r\na=rtpmap:96 opus/48000/2\r\n"
        "a=fmtp:96 stereo=1; sprop-stereo=1;SPROP-MAXCAPTURERATE=16000\r\na=rtpmap:97 opus/48000/2\r\n"
        "a=fmtp:97 sprop-stereo=1\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"));
    stripSenderParameters(sdp);
    const auto& m = sdp.media[0];
    // The separators go with the removed parameters, and the upper-case SPROP name is recognized
    // too, so exactly "stereo=1" is left.
    EXPECT_EQ(m.attributes.valueForFormat(QStringLiteral("fmtp"), QStringLiteral("96")),
              QStringLiteral("stereo=1"));
    // With its only parameter gone the whole fmtp line goes, instead of staying behind empty.
    EXPECT_FALSE(m.attributes.valueForFormat(QStringLiteral("fmtp"), QStringLiteral("97")));
    EXPECT_EQ(m.attributes.valueForFormat(QStringLiteral("fmtp"), QStringLiteral("101")),
              QStringLiteral("0-15"));
}

TEST(OfferedCodecs, AreOpusPcmuPcmaUnlessTheOptionsNameOthers) {
    EXPECT_EQ(offeredCodecs({}), (QStringList{"opus", "PCMU", "PCMA"}));
    // The result carries our own spelling of the name, whatever case the option used.
    EXPECT_EQ(offeredCodecs({"pcma"}), (QStringList{"PCMA"}));
    // The options' order is kept, the unknown G729 is dropped and the second PCMU adds nothing.
    EXPECT_EQ(offeredCodecs({"PCMU", "G729", "OPUS", "PCMU"}), (QStringList{"PCMU", "opus"}));
}

// webrtcbin's offer names the send branch's codec only; ours names every one we have.
TEST(AddAudioCodecs, AppendsTheMissingOnesInOrderWithTheirRtpmaps) {
    auto sdp = SessionDescription::parse(
        QStringLiteral("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                       "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=rtpmap:111 OPUS/48000/2\r\n"
                       "a=rtcp-fb:111 nack pli\r\na=fmtp:111 useinbandfec=1\r\na=setup:actpass\r\n"));
    addAudioCodecs(sdp, offeredCodecs({}));
    const auto& m = sdp.media[0];
    // The offer's upper-case OPUS counts as Opus, so 111 is not joined by a second Opus entry;
    // only the static types 0 and 8 are appended.
    EXPECT_EQ(m.formats, (QStringList{"111", "0", "8"}));
    EXPECT_EQ(m.attributes.valueForFormat(QStringLiteral("rtpmap"), QStringLiteral("0")),
              QStringLiteral("PCMU/8000"));
    EXPECT_EQ(m.attributes.valueForFormat(QStringLiteral("rtpmap"), QStringLiteral("8")),
              QStringLiteral("PCMA/8000"));
    // Together with the other format lines, before the rest.
    EXPECT_EQ(m.attributes.indexOf(QStringLiteral("setup")), m.attributes.size() - 1);
    EXPECT_EQ(chooseAudioFormat(sdp, {"PCMA"}), (AudioFormat{"PCMA", 8}));

    // A G.711 first offer gets Opus at a free dynamic type when 111 is taken.
    auto g711 = SessionDescription::parse(QStringLiteral(
        "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
        "m=audio 9 RTP/AVP 8 111\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:111 telephone-event/8000\r\n"));
    addAudioCodecs(g711, {"PCMA", "opus"});
    // 111 belongs to telephone-event here, so Opus lands on 96, behind the formats already listed:
    // their order states preference and must not change.
    EXPECT_EQ(g711.media[0].formats, (QStringList{"8", "111", "96"}));
    EXPECT_EQ(chooseAudioFormat(g711, {"opus"}), (AudioFormat{"opus", 96}));
    EXPECT_TRUE(g711.media[0].attributes.valueForFormat(QStringLiteral("fmtp"), QStringLiteral("96")));
}

// An audio and a video section bundled on one transport, without candidates or "c=" lines and with
// port 9, so whatever a test later finds there was put there by the helper it called.
SessionDescription twoSections() {
    return SessionDescription::parse(
        QStringLiteral("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                       "a=group:BUNDLE 0 1\r\n"
                       "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=sendrecv\r\n"
                       "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=recvonly\r\n"));
}

TEST(Candidates, AreAddedWhereMissingAndOnlyOnce) {
    auto sdp = twoSections();
    // The text may come with or without the "candidate:" prefix; the attribute values expected
    // below never have it.
    const std::vector<LocalCandidate> candidates = {
        {0, "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host"},
        {0, "2 1 TCP 1015021823 127.0.0.1 9 typ host tcptype active"},
        {0, "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host"}, // reported twice
    };
    // The last argument says that gathering is complete, which is what adds the end-of-candidates
    // marker.
    addCandidates(sdp, candidates, true);
    const QStringList expected = {"1 1 UDP 2015363327 127.0.0.1 40000 typ host",
                                  "2 1 TCP 1015021823 127.0.0.1 9 typ host tcptype active"};
    EXPECT_EQ(sdp.media[0].attributes.values(QStringLiteral("candidate")), expected);
    // The bundled second section shares the first one's transport.
    EXPECT_EQ(sdp.media[1].attributes.values(QStringLiteral("candidate")), expected);
    EXPECT_TRUE(sdp.media[0].attributes.contains(QStringLiteral("end-of-candidates")));
    // A description that has its own candidates keeps exactly those.
    addCandidates(sdp, {{0, "candidate:9 1 UDP 1 127.0.0.1 1 typ host"}}, true);
    EXPECT_EQ(sdp.media[0].attributes.values(QStringLiteral("candidate")), expected);
    // Takes out the candidates and the end marker together, in both sections.
    stripCandidates(sdp);
    EXPECT_FALSE(sdp.media[0].attributes.contains(QStringLiteral("candidate")));
    EXPECT_FALSE(sdp.media[1].attributes.contains(QStringLiteral("end-of-candidates")));
}

TEST(Candidates, GatheringUnderWayGivesNoEndMarker) {
    auto sdp = twoSections();
    // More candidates may follow while gathering runs, so an end marker now would tell the far end
    // to stop waiting for them.
    addCandidates(sdp, {{0, "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host"}}, false);
    EXPECT_EQ(sdp.media[0].attributes.values(QStringLiteral("candidate")).size(), 1);
    EXPECT_FALSE(sdp.media[0].attributes.contains(QStringLiteral("end-of-candidates")));
}

TEST(DefaultCandidate, GoesIntoThePortAndConnectionOfEachSection) {
    auto sdp = twoSections();
    // Only the third one qualifies: the first is TCP, and the second is for component 2, which is
    // RTCP rather than RTP. The list puts it last, so taking simply the first entry would fail.
    addCandidates(sdp,
                  {{0, "candidate:1 1 TCP 1015021823 127.0.0.1 9 typ host tcptype active"},
                   {0, "candidate:2 2 UDP 2015363326 127.0.0.1 40001 typ host"},
                   {0, "candidate:3 1 UDP 2015363327 127.0.0.1 40000 typ host"}},
                  true);
    setDefaultCandidate(sdp);
    for (const auto& m : sdp.media) {
        // The video section gets the address too, since the bundle gave it the same candidates.
        EXPECT_EQ(m.port, 40000u);
        ASSERT_EQ(m.connections.size(), 1u);
        EXPECT_EQ(m.connections[0].address, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(m.connections[0].addrType, QStringLiteral("IP4"));
    }
    // Without a usable candidate nothing changes.
    auto bare = twoSections();
    // The address is a host name, not an IP address, so it is not used and port 9 stays without a
    // connection line.
    addCandidates(bare, {{0, "candidate:1 1 UDP 1 abc.local 5000 typ host"}}, true);
    setDefaultCandidate(bare);
    EXPECT_EQ(bare.media[0].port, 9u);
    EXPECT_TRUE(bare.media[0].connections.empty());
}

TEST(AudioDirection, IsWrittenOnAudioOnlyAndReadWithTheSessionFallback) {
    auto sdp = twoSections();
    // With the section's own attribute removed, the session's "inactive" is the only direction
    // left to read.
    sdp.media[0].setDirection(std::nullopt);
    sdp.setDirection(Direction::Inactive);
    EXPECT_EQ(directionName(*audioDirection(sdp)), QStringLiteral("inactive"));
    setAudioDirection(sdp, Direction::SendOnly);
    EXPECT_EQ(directionName(*audioDirection(sdp)), QStringLiteral("sendonly"));
    // The session-level attribute goes, so it cannot speak for the audio any more.
    EXPECT_FALSE(sdp.direction());
    // The video section has its own direction, so it must come through the audio change untouched.
    EXPECT_EQ(sdp.media[1].direction(), Direction::RecvOnly);
    // Leaves only the video section, whose direction must not be reported as the audio's.
    sdp.media.erase(sdp.media.begin());
    EXPECT_FALSE(audioDirection(sdp));
}

} // namespace
} // namespace calvoro::platform::sdprewrite

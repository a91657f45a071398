/*
 * Checks that session descriptions are read from text into values, edited and written back without
 * loss. The usual path is parse(), perhaps an edit, then toString(), whose result is compared with
 * the exact CRLF text or parsed again and compared by value. Input comes from fixture files, or is
 * put together by lines() from the head kV, kO, kS, kT plus the lines under test. Refusals are
 * checked both ways: bad text fails in parse() and tryParse(), and a field that would break the
 * line structure fails in toString(). The later tests cover the edits: directions, the origin
 * version, media removal and the ordered attribute list.
 */
#include "sip/sdp/sdp.h"

#include "base/errors.h"

#include "support/printers.h"

#include <gtest/gtest.h>

#include <QFile>

#include <ostream>

// Readable failure output: descriptions as their SDP text.
namespace calvoro::sip::sdp {
// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// SessionDescription.
void PrintTo(const SessionDescription& s, std::ostream* os) {
    // toString() throws for fields that hold line breaks. Caught here, such a value still gets a
    // readable failure message instead of a second error while the first is being printed.
    try {
        *os << "\n" << s.toString().toStdString();
    } catch (const std::exception& e) {
        *os << "(unwritable: " << e.what() << ")";
    }
}
} // namespace calvoro::sip::sdp

using namespace calvoro;
using namespace calvoro::sip;
using namespace calvoro::sip::sdp;

namespace {

// Fixtures are stored with LF line ends; the wire form has CRLF.
QString crlf(QString text) {
    // Folding CRLF to LF first keeps text that already has CRLF from ending up with CR CR LF.
    // "a\r\nb" becomes "a\nb" and then "a\r\nb" again.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return text;
}

QString fixture(const char* name) {
    QFile f(QStringLiteral(CALVORO_FIXTURES_DIR "/sdp/") + QLatin1String(name));
    // ASSERT_* cannot be used in a function that returns a value, so the test runs on. An unopened
    // file reads as empty text, which parse() refuses.
    if (!f.open(QIODevice::ReadOnly)) ADD_FAILURE() << "missing fixture " << name;
    return crlf(QString::fromUtf8(f.readAll()));
}

// Each line gets its CRLF, the last one too: {"v=0", "s=-"} gives "v=0\r\ns=-\r\n". An empty
// string in the list makes a blank line.
QString lines(std::initializer_list<const char*> ls) {
    QString out;
    for (const char* l : ls)
        out += QString::fromUtf8(l) + QLatin1String("\r\n");
    return out;
}

// A minimal session head for inline cases.
const char* const kV = "v=0";
// The session id is 20518 and the version 0. Session lines such as c= and b= go between kS and kT
// in the cases, a= and m= lines after kT.
const char* const kO = "o=- 20518 0 IN IP4 203.0.113.1";
const char* const kS = "s=-";
const char* const kT = "t=0 0";

} // namespace

// ---------------------------------------------------------------------------
// Round trips

class SdpRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(SdpRoundTrip, WritesBackTheTextItRead) {
    const QString text = fixture(GetParam());
    const SessionDescription sdp = SessionDescription::parse(text);
    // This holds only for fixtures already in the form that the writer uses. A TTL written as 000,
    // for instance, reads well but comes back as 0.
    EXPECT_EQ(sdp.toString(), text);
    // Compares values as well, so that a difference which the text does not show would still be
    // found.
    EXPECT_EQ(SessionDescription::parse(sdp.toString()), sdp);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SdpRoundTrip,
                         ::testing::Values("webrtc-offer.sdp", "webrtcbin-answer.sdp", "sip-phone-offer.sdp",
                                           "rfc4566-full.sdp", "mult-ip.sdp", "utf8.sdp"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "webrtc-offer.sdp" becomes "webrtc_offer_sdp". Names must still
                             // differ from each other after this.
                             std::string n = info.param;
                             // The cast matters because isalnum() is undefined for a negative
                             // char.
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(SessionDescription, ReadsAWebRtcOffer) {
    const SessionDescription sdp = SessionDescription::parse(fixture("webrtc-offer.sdp"));

    EXPECT_EQ(sdp.origin.sessionId, u"4611731400430051336");
    EXPECT_EQ(sdp.origin.sessionVersion, u"2");
    EXPECT_EQ(sdp.origin.address, u"127.0.0.1");
    EXPECT_EQ(sdp.attributes.value(QStringLiteral("group")), u"BUNDLE 0");
    // The blank after the colon is part of the value and must not be lost.
    EXPECT_EQ(sdp.attributes.value(QStringLiteral("msid-semantic")),
              u" WMS 6b1f2c2e-3a44-4d1e-9f0b-5c7d8e9fa0b1");
    // A session without a direction line has no value here. The default of sendrecv comes in only
    // with effectiveDirection().
    EXPECT_EQ(sdp.direction(), std::nullopt);

    ASSERT_EQ(sdp.media.size(), 1u);
    const Media& audio = sdp.media[0];
    EXPECT_EQ(audio.type, u"audio");
    EXPECT_EQ(audio.port, 51072u);
    EXPECT_EQ(audio.protocol, u"UDP/TLS/RTP/SAVPF");
    EXPECT_EQ(audio.formats, QStringList({"111", "63", "9", "0", "8", "13", "110", "126"}));
    ASSERT_EQ(audio.connections.size(), 1u);
    EXPECT_EQ(audio.connections[0].address, u"203.0.113.7");
    EXPECT_EQ(audio.mid(), u"0");
    EXPECT_EQ(audio.direction(), Direction::SendRecv);

    // values() gives the attributes of one name in the order of the text, each with everything
    // after the first colon.
    const QStringList candidates = audio.attributes.values(QStringLiteral("candidate"));
    ASSERT_EQ(candidates.size(), 3);
    EXPECT_EQ(candidates[1],
              u"3289912957 1 udp 1686052607 203.0.113.7 51072 typ srflx raddr 192.168.1.20 rport "
              u"51072 generation 0 network-id 1");
    // Attributes without a value are looked up by presence.
    EXPECT_TRUE(audio.attributes.contains(QStringLiteral("end-of-candidates")));
    EXPECT_TRUE(audio.attributes.contains(QStringLiteral("rtcp-mux")));
    EXPECT_EQ(audio.attributes.value(QStringLiteral("fingerprint"))->left(8), u"sha-256 ");
    EXPECT_EQ(audio.attributes.values(QStringLiteral("ssrc")).size(), 2);
    EXPECT_EQ(audio.attributes.values(QStringLiteral("extmap")).size(), 4);

    // Takes the format from the front of the value and gives the rest: "111 opus/48000/2" asked
    // for 111 gives "opus/48000/2".
    EXPECT_EQ(audio.attributes.valueForFormat(QStringLiteral("rtpmap"), QStringLiteral("111")),
              u"opus/48000/2");
    EXPECT_EQ(audio.attributes.valueForFormat(QStringLiteral("rtpmap"), QStringLiteral("110")),
              u"telephone-event/48000");
    EXPECT_EQ(audio.attributes.valueForFormat(QStringLiteral("fmtp"), QStringLiteral("110")), u"0-15");
    // "11" is a prefix of "111" and "110" but no format of its own.
    EXPECT_EQ(audio.attributes.valueForFormat(QStringLiteral("rtpmap"), QStringLiteral("11")), std::nullopt);
}

// GStreamer's own parser skips t=, r= and z=, and its writer runs a media i= into the
// next line and writes "k=prompt" as "k=prompt:". The round trip above covers the
// text; this shows the values are really there.
TEST(SessionDescription, KeepsTheLinesTheSdpLibraryLoses) {
    const SessionDescription sdp = SessionDescription::parse(fixture("rfc4566-full.sdp"));
    ASSERT_EQ(sdp.timings.size(), 2u);
    EXPECT_EQ(sdp.timings[0].start, u"2873397496");
    // Repeats belong to the timing they follow, and their text stays as it was: "7d 1h 0 25h" is
    // not turned into seconds.
    EXPECT_EQ(sdp.timings[0].repeats, QStringList({"604800 3600 0 90000", "7d 1h 0 25h"}));
    EXPECT_EQ(sdp.timings[1].repeats, QStringList());
    EXPECT_EQ(sdp.timeZones, u"2882844526 -1h 2898848070 0");
    ASSERT_TRUE(sdp.key);
    EXPECT_EQ(sdp.key->method, u"prompt");
    // A key method without data reads as empty data, while the key itself is present.
    EXPECT_EQ(sdp.key->data, u"");
    EXPECT_EQ(sdp.media[0].information, u"voice");
    ASSERT_EQ(sdp.media[0].connections.size(), 2u);
    EXPECT_EQ(sdp.media[0].connections[0], (Connection{"IN", "IP4", "224.2.1.1", 127, 3}));
    EXPECT_EQ(sdp.media[0].connections[1], (Connection{"IN", "IP6", "ff15::101", 0, 3}));
    EXPECT_EQ(sdp.connection, (Connection{"IN", "IP4", "224.2.17.12", 127, 0}));
    EXPECT_EQ(sdp.emails, QStringList({"j.doe@example.com (Jane Doe)", "x@y.z"}));
    EXPECT_EQ(sdp.direction(), Direction::RecvOnly);
}

// The numbers after a connection address: only IP4 takes a TTL, then the count; after
// any other type the first number is the count. Each is written where it reads back.
struct AddressNumbersCase {
    const char* name;
    const char* line;
    Connection read;
    // What toString() makes of the line. It can differ from `line`: a TTL of 000 becomes 0, and
    // numbers past the ones that are read are dropped.
    const char* written;
};

class AddressNumbers : public ::testing::TestWithParam<AddressNumbersCase> {};

TEST_P(AddressNumbers, ReadBackAsTheyWereRead) {
    const AddressNumbersCase& c = GetParam();
    const SessionDescription sdp = SessionDescription::parse(lines({kV, kO, kS, c.line, kT}));
    ASSERT_TRUE(sdp.connection);
    EXPECT_EQ(*sdp.connection, c.read);
    // The CRLF ties the match to the end of the line. Without it, "/5" would also be found in
    // "/55" or "/5/3".
    EXPECT_TRUE(sdp.toString().contains(QString::fromUtf8(c.written) + QLatin1String("\r\n")))
        << sdp.toString().toStdString();
    EXPECT_EQ(SessionDescription::parse(sdp.toString()), sdp);
}

// In "Ip4CountAfterTtlZero" the zero TTL must be written, because a lone "/3" would read back as
// TTL 3 with no count. In "OtherTypeCountFirst" the count is 615 and the 3 after it is lost.
INSTANTIATE_TEST_SUITE_P(Table, AddressNumbers,
                         ::testing::Values(AddressNumbersCase{"Ip4TtlAndCount",
                                                              "c=IN IP4 224.2.1.1/127/3",
                                                              {"IN", "IP4", "224.2.1.1", 127, 3},
                                                              "c=IN IP4 224.2.1.1/127/3"},
                                           AddressNumbersCase{"Ip4CountAfterTtlZero",
                                                              "c=IN IP4 224.2.1.1/000/3",
                                                              {"IN", "IP4", "224.2.1.1", 0, 3},
                                                              "c=IN IP4 224.2.1.1/0/3"},
                                           AddressNumbersCase{"Ip4TtlAlone",
                                                              "c=IN IP4 224.2.1.1/5",
                                                              {"IN", "IP4", "224.2.1.1", 5, 0},
                                                              "c=IN IP4 224.2.1.1/5"},
                                           AddressNumbersCase{"Ip6Count",
                                                              "c=IN IP6 ff15::101/3",
                                                              {"IN", "IP6", "ff15::101", 0, 3},
                                                              "c=IN IP6 ff15::101/3"},
                                           AddressNumbersCase{"OtherTypeCountFirst",
                                                              "c=IN IP3 224.2.1.1/615/3",
                                                              {"IN", "IP3", "224.2.1.1", 0, 615},
                                                              "c=IN IP3 224.2.1.1/615"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionDescription, KeepsNonAsciiText) {
    const QString text = fixture("utf8.sdp");
    const SessionDescription sdp = SessionDescription::parse(text);
    EXPECT_EQ(sdp.sessionName, QString::fromUtf8("Café ☎ 電話 — réunion"));
    EXPECT_EQ(sdp.information, QString::fromUtf8("Überweisung 🎧"));
    EXPECT_EQ(sdp.attributes.value(QStringLiteral("tool")), QString::fromUtf8("Calvoro ✓"));
    EXPECT_EQ(sdp.media[0].attributes.value(QStringLiteral("label")),
              QString::fromUtf8("Müller-Lüdenscheidt"));
    // Compared as UTF-8, the form in which the text leaves the program.
    EXPECT_EQ(sdp.toString().toUtf8(), text.toUtf8());

    // An edited name has to reach the written text as well, which merely handing back the text
    // that was read would not do.
    SessionDescription edited = sdp;
    edited.sessionName = QString::fromUtf8("Bürobesprechung ☕");
    EXPECT_EQ(SessionDescription::parse(edited.toString()).sessionName,
              QString::fromUtf8("Bürobesprechung ☕"));
}

TEST(SessionDescription, AcceptsBareLineFeedsAndWritesCrLf) {
    QString text = fixture("sip-phone-offer.sdp");
    const SessionDescription fromCrLf = SessionDescription::parse(text);
    QString lf = text;
    lf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Blank lines at the very end are ignored, here two of them. They are an error once other text
    // follows, as in the case "sdp followed by a request" below.
    const SessionDescription fromLf = SessionDescription::parse(lf + QLatin1String("\n\n"));
    EXPECT_EQ(fromLf, fromCrLf);
    // Neither the bare line feeds nor the extra blank lines survive: the output is the CRLF text
    // again.
    EXPECT_EQ(fromLf.toString(), text);
}

TEST(SessionDescription, DefaultsWriteAValidDescription) {
    // Nothing is set at session level, so the version, origin, name and timing lines expected
    // below come from the defaults.
    SessionDescription sdp;
    Media audio;
    audio.type = QStringLiteral("audio");
    audio.port = 9;
    audio.protocol = QStringLiteral("RTP/AVP");
    audio.formats = QStringList{QStringLiteral("0")};
    audio.setDirection(Direction::SendOnly);
    sdp.media.push_back(audio);

    EXPECT_EQ(sdp.toString(),
              lines({"v=0", "o=- 0 0 IN IP4 0.0.0.0", "s=-", "t=0 0", "m=audio 9 RTP/AVP 0", "a=sendonly"}));
    // The right side was built by hand and not read, so the defaults must equal what reading their
    // own lines gives.
    EXPECT_EQ(SessionDescription::parse(sdp.toString()), sdp);
}

// ---------------------------------------------------------------------------
// Refusals

struct BadCase {
    const char* name;
    QString text;
};

std::ostream& operator<<(std::ostream& os, const BadCase& c) {
    return os << c.name;
}

TEST(SessionDescription, RefusesTextThatIsNotSdp) {
    // A case such as "media without port" starts with the valid head kV, kO, kS, kT, so only its
    // last line can cause the refusal. The large numbers are chosen to look harmless when cut to
    // 32 bits: 4294967305 is 2^32 + 9 and would become port 9, 4294967360 is 2^32 + 64 and would
    // become a bandwidth of 64.
    const BadCase cases[] = {
        {"empty", QString()},
        {"blank lines", QStringLiteral("\r\n\r\n")},
        {"prose", QStringLiteral("hello world\r\nthis is not sdp")},
        {"json", QStringLiteral("{\"type\":\"offer\",\"sdp\":\"v=0\"}")},
        {"sip message", lines({"INVITE sip:bob@example.com SIP/2.0", "Via: SIP/2.0/WSS x.invalid"})},
        {"upper-case type", lines({"V=0", kO, kS, kT})},
        {"no version", lines({kO, kS, kT})},
        {"version 1", lines({"v=1", kO, kS, kT})},
        {"no origin", lines({kV, kS, kT, "m=audio 9 RTP/AVP 0"})},
        {"origin with five fields", lines({kV, "o=- 1 IN IP4 203.0.113.1", kS, kT})},
        {"origin version not a number", lines({kV, "o=- 1 two IN IP4 203.0.113.1", kS, kT})},
        {"second origin", lines({kV, kO, kO, kS, kT})},
        // The library splits fields on some control characters but not on others.
        {"form feed in the origin", lines({kV, "o=- 1\f2 3 IN IP4 203.0.113.1", kS, kT})},
        {"vertical tab in a connection", lines({kV, kO, kS, "c=IN\vIP6 ff15::101/3", kT})},
        {"blank before the equals sign", lines({kV, kO, kS, kT, "m =video 3227 RTP/AVP 31"})},
        {"unknown type", lines({kV, kO, kS, kT, "x=extension"})},
        {"session line inside media", lines({kV, kO, kS, kT, "m=audio 9 RTP/AVP 0", "s=late"})},
        {"media without port", lines({kV, kO, kS, kT, "m=audio"})},
        {"media port not a number", lines({kV, kO, kS, kT, "m=audio nine RTP/AVP 0"})},
        {"media port too large", lines({kV, kO, kS, kT, "m=audio 70000 RTP/AVP 0"})},
        // Past 32 bits the number would wrap to a small, valid-looking port.
        {"media port past 32 bits", lines({kV, kO, kS, kT, "m=audio 4294967305 RTP/AVP 0"})},
        {"bandwidth past 32 bits", lines({kV, kO, kS, "b=AS:4294967360", kT})},
        {"connection with two fields", lines({kV, kO, kS, "c=IN 203.0.113.1", kT})},
        {"connection ttl not a number", lines({kV, kO, kS, "c=IN IP4 224.2.1.1/ttl", kT})},
        {"slash as network type", lines({kV, kO, kS, kT, "m=audio 9 RTP/AVP 0", "c=/ AVP 107"})},
        {"bandwidth without number", lines({kV, kO, kS, "b=AS", kT})},
        {"timing not numbers", lines({kV, kO, kS, "t=now later"})},
        {"repeat before timing", lines({kV, kO, kS, "r=7d 1h 0 25h", kT})},
        {"attribute without name", lines({kV, kO, kS, kT, "a=:value"})},
        {"attribute name after a blank", lines({kV, kO, kS, kT, "a= :value"})},
        {"stray carriage return",
         QString::fromLatin1("v=0\r\no=- 1 2 IN IP4 203.0.113.1\r\ns=-\r\na=foo\rbar\r\n")},
        {"nul character", QString::fromLatin1("v=0\r\no=- 1 2 IN IP4 203.0.113.1\r\ns=-\r\na=x") + QChar(0) +
                              QLatin1String("y\r\n")},
        // Two messages run together: the SIP lines after the body are not SDP.
        {"sdp followed by a request",
         lines({kV, kO, kS, kT, "m=audio 9 RTP/AVP 0", "", "INVITE sip:joe@example.com SIP/2.0"})},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The type counts: any other exception, say from a number conversion, fails the case.
        EXPECT_THROW(SessionDescription::parse(c.text), FormatError);
        // The same refusal without an exception. If tryParse() let one out, the whole test would
        // end here.
        EXPECT_EQ(SessionDescription::tryParse(c.text), std::nullopt);
    }
}

TEST(SessionDescription, ParseErrorsNameTheLineButNeverQuoteIt) {
    // The bad line "b=bogus" is the seventh, counted from 1, and the ICE password stands on the
    // sixth. Neither text may turn up in the message.
    const QString text =
        lines({kV, kO, kS, kT, "m=audio 9 RTP/AVP 0", "a=ice-pwd:s3cr3tPassw0rd", "b=bogus"});
    try {
        SessionDescription::parse(text);
        // Without this the test would pass when parse() throws nothing, as the checks sit in the
        // catch block.
        FAIL() << "parsed";
    } catch (const FormatError& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("line 7"))) << e.what();
        EXPECT_FALSE(e.message().contains(QLatin1String("s3cr3t"))) << e.what();
        EXPECT_FALSE(e.message().contains(QLatin1String("bogus"))) << e.what();
    }
}

// The fields take any text when they are set, and the check comes only in toString(). Written as
// it is, the name "Call\r\na=sendonly" would become two lines, and a reader would find a direction
// that nobody set.
TEST(SessionDescription, RefusesToWriteFieldsThatHoldLineBreaks) {
    const SessionDescription base = SessionDescription::parse(fixture("sip-phone-offer.sdp"));
    // The edits put CR, LF or NUL into a session name, an attribute value, an origin address and a
    // media format, since each is written by a line of its own kind.
    const std::function<void(SessionDescription&)> edits[] = {
        [](SessionDescription& s) { s.sessionName = QStringLiteral("Call\r\na=sendonly"); },
        [](SessionDescription& s) {
            s.media[0].attributes.add(QStringLiteral("label"), QStringLiteral("x\ny"));
        },
        [](SessionDescription& s) {
            s.origin.address = QStringLiteral("198.51.100.23\rm=video 9 RTP/AVP 0");
        },
        [](SessionDescription& s) { s.media[0].formats << QString(QChar(0)); },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        SCOPED_TRACE(i);
        // A fresh copy for each edit, so that an earlier bad field cannot cause the error of a
        // later one.
        SessionDescription sdp = base;
        edits[i](sdp);
        EXPECT_THROW(sdp.toString(), ArgumentError);
    }
}

// ---------------------------------------------------------------------------
// Directions

TEST(SessionDescription, ReadsDirectionsAtMediaAndSessionLevel) {
    const struct {
        const char* session; // session-level direction line, or nullptr
        const char* media;   // media-level direction line, or nullptr
        // What Media::direction() gives: the media's own line and nothing inherited.
        std::optional<Direction> own;
        // The media's own direction if it has one, else the session's, else sendrecv. With
        // "a=recvonly" at session level and none at the media it is recvonly, while a media-level
        // "a=sendrecv" wins over "a=sendonly" above it.
        Direction effective;
    } cases[] = {
        {nullptr, nullptr, std::nullopt, Direction::SendRecv},
        {nullptr, "a=sendonly", Direction::SendOnly, Direction::SendOnly},
        {nullptr, "a=inactive", Direction::Inactive, Direction::Inactive},
        {"a=recvonly", nullptr, std::nullopt, Direction::RecvOnly},
        {"a=sendonly", "a=sendrecv", Direction::SendRecv, Direction::SendRecv},
        {"a=inactive", "a=recvonly", Direction::RecvOnly, Direction::RecvOnly},
        // Attribute names are case-sensitive.
        {nullptr, "a=SendOnly", std::nullopt, Direction::SendRecv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.session ? c.session : "-") + " / " + (c.media ? c.media : "-"));
        QString text = lines({kV, kO, kS, kT});
        // Position decides the level: an a= line before the first m= belongs to the session, one
        // after it to that media.
        if (c.session) text += lines({c.session});
        text += lines({"m=audio 9 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"});
        if (c.media) text += lines({c.media});
        const SessionDescription sdp = SessionDescription::parse(text);
        EXPECT_EQ(sdp.media[0].direction(), c.own);
        EXPECT_EQ(sdp.effectiveDirection(sdp.media[0]), c.effective);
    }
}

TEST(SessionDescription, SetDirectionReplacesInPlaceAndDropsExtraLines) {
    SessionDescription sdp =
        SessionDescription::parse(lines({kV, kO, kS, kT, "a=sendrecv", "m=audio 9 RTP/AVP 0",
                                         "a=rtpmap:0 PCMU/8000", "a=recvonly", "a=ptime:20", "a=sendonly"}));

    // The first direction line, "a=recvonly", is replaced where it stands and the later
    // "a=sendonly" goes. The session's own "a=sendrecv" is left alone.
    sdp.media[0].setDirection(Direction::Inactive);
    EXPECT_EQ(sdp.toString(), lines({kV, kO, kS, kT, "a=sendrecv", "m=audio 9 RTP/AVP 0",
                                     "a=rtpmap:0 PCMU/8000", "a=inactive", "a=ptime:20"}));

    // No value means that the media's line is taken out, not that sendrecv is written.
    sdp.media[0].setDirection(std::nullopt);
    sdp.setDirection(Direction::SendOnly);
    EXPECT_EQ(sdp.toString(), lines({kV, kO, kS, kT, "a=sendonly", "m=audio 9 RTP/AVP 0",
                                     "a=rtpmap:0 PCMU/8000", "a=ptime:20"}));
    // With no line of its own left, the media now follows the session.
    EXPECT_EQ(sdp.effectiveDirection(sdp.media[0]), Direction::SendOnly);

    sdp.setDirection(std::nullopt);
    sdp.media[0].setDirection(Direction::RecvOnly); // none there: appended
    EXPECT_EQ(sdp.toString(), lines({kV, kO, kS, kT, "m=audio 9 RTP/AVP 0", "a=rtpmap:0 PCMU/8000",
                                     "a=ptime:20", "a=recvonly"}));
}

// What a hold does to an offer on the wire: only the direction line changes.
TEST(SessionDescription, HoldEditsChangeOnlyTheDirectionLine) {
    const QString original = fixture("webrtc-offer.sdp");
    for (Direction hold : {Direction::SendOnly, Direction::Inactive, Direction::RecvOnly}) {
        SCOPED_TRACE(directionName(hold).toStdString());
        SessionDescription sdp = SessionDescription::parse(original);
        for (Media& m : sdp.media)
            if (m.type == u"audio" || m.type == u"video") m.setDirection(hold);
        // The expected text comes from the original by plain text replacement, so any other change
        // made by the writer shows up. The CRLF on both sides limits it to a whole line, and were
        // there no such line, the comparison would fail.
        QString expected = original;
        expected.replace(QLatin1String("\r\na=sendrecv\r\n"),
                         QLatin1String("\r\na=") + directionName(hold) + QLatin1String("\r\n"));
        EXPECT_EQ(sdp.toString(), expected);
        EXPECT_EQ(SessionDescription::parse(sdp.toString()).media[0].direction(), hold);
    }
}

TEST(Direction, NamesReadBack) {
    for (Direction d : {Direction::SendRecv, Direction::SendOnly, Direction::RecvOnly, Direction::Inactive})
        EXPECT_EQ(directionFromName(directionName(d)), d);
    EXPECT_EQ(directionName(Direction::SendOnly), u"sendonly");
    // A name that is no direction gives no value, not a default one.
    EXPECT_EQ(directionFromName(u"rtcp-mux"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Version, media removal, attributes

TEST(SessionDescription, IncrementVersionCountsInDecimalWithoutLimit) {
    // "1999" carries through three nines, and "9" gains a digit. 18446744073709551615 is 2^64 - 1,
    // so a 64-bit counter would wrap to 0 there.
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"0", "1"},
        {"2", "3"},
        {"9", "10"},
        {"1999", "2000"},
        {"4611731400430051336", "4611731400430051337"},
        {"18446744073709551615", "18446744073709551616"}, // past 64 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        // The pointer from c_str() is valid only until the end of this statement, which is enough
        // because lines() copies the text.
        SessionDescription sdp = SessionDescription::parse(
            lines({kV, (std::string("o=- 20518 ") + c.before + " IN IP4 203.0.113.1").c_str(), kS, kT}));
        sdp.incrementVersion();
        EXPECT_EQ(sdp.origin.sessionVersion, QLatin1String(c.after));
        EXPECT_TRUE(
            sdp.toString().contains(QLatin1String(" ") + QLatin1String(c.after) + QLatin1String(" IN IP4")));
    }

    // Set by hand, because parse() already refuses an origin version that is not a number.
    SessionDescription byHand;
    for (const char* bad : {"", "12a", "-1"}) {
        byHand.origin.sessionVersion = QLatin1String(bad);
        EXPECT_THROW(byHand.incrementVersion(), FormatError) << bad;
    }
}

TEST(SessionDescription, RemoveMediaKeepsGroupsConsistent) {
    const QString text =
        lines({kV, kO, kS, kT, "a=group:BUNDLE 0 1 2", "a=group:LS 1 2", "m=audio 9 RTP/AVP 0", "a=mid:0",
               "m=text 9 RTP/AVP 98", "a=mid:1", "a=rtpmap:98 t140/1000", "m=video 9 RTP/AVP 96", "a=mid:2"});
    SessionDescription sdp = SessionDescription::parse(text);
    // The removed media has mid 1, which must go from both groups: "BUNDLE 0 1 2" becomes "BUNDLE
    // 0 2" and "LS 1 2" becomes "LS 2". The return value is the number of media removed.
    EXPECT_EQ(sdp.removeMedia([](const Media& m) { return m.type == u"text"; }), 1);
    EXPECT_EQ(sdp.toString(), lines({kV, kO, kS, kT, "a=group:BUNDLE 0 2", "a=group:LS 2",
                                     "m=audio 9 RTP/AVP 0", "a=mid:0", "m=video 9 RTP/AVP 96", "a=mid:2"}));

    // This takes mid 2, the last one in the LS group. A group without members is dropped as a
    // line, so only "BUNDLE 0" is left.
    EXPECT_EQ(sdp.removeMedia([](const Media& m) { return m.type == u"video"; }), 1);
    EXPECT_EQ(sdp.attributes.values(QStringLiteral("group")), QStringList({"BUNDLE 0"}));

    EXPECT_EQ(sdp.removeMedia([](const Media&) { return true; }), 1);
    // Removing the last media empties the BUNDLE group too, and its line goes the same way.
    EXPECT_FALSE(sdp.attributes.contains(QStringLiteral("group")));
    EXPECT_TRUE(sdp.media.empty());

    // Nothing matches: nothing changes, not even the spacing of a group line.
    SessionDescription untouched = SessionDescription::parse(
        lines({kV, kO, kS, kT, "a=group:BUNDLE  0", "m=audio 9 RTP/AVP 0", "a=mid:0"}));
    EXPECT_EQ(untouched.removeMedia([](const Media& m) { return m.type == u"text"; }), 0);
    EXPECT_EQ(untouched.attributes.value(QStringLiteral("group")), u"BUNDLE  0");
}

TEST(Attributes, SetInsertAndRemoveKeepTheOrder) {
    Attributes a{
        {"rtpmap", "111 opus/48000/2"}, {"ssrc", "1 cname:a"}, {"ptime", "20"}, {"ssrc", "1 msid:x y"}};

    // set() puts the new value where the first "ssrc" stands and removes the second one, so
    // "ptime" ends up last.
    a.set(QStringLiteral("ssrc"), QStringLiteral("2 cname:b"));
    EXPECT_EQ(a, (Attributes{{"rtpmap", "111 opus/48000/2"}, {"ssrc", "2 cname:b"}, {"ptime", "20"}}));

    // "rtpmap" is at index 0, so the new entry goes in at 1. insert() does not replace, so the
    // name may occur twice.
    a.insert(a.indexOf(QStringLiteral("rtpmap")) + 1, {"rtpmap", "101 telephone-event/48000"});
    // The name is not there yet, so it is appended, with an empty value.
    a.set(QStringLiteral("rtcp-mux"));
    EXPECT_EQ(a, (Attributes{{"rtpmap", "111 opus/48000/2"},
                             {"rtpmap", "101 telephone-event/48000"},
                             {"ssrc", "2 cname:b"},
                             {"ptime", "20"},
                             {"rtcp-mux", ""}}));
    // The search includes the start index: from 1 it finds the entry at 1, from 2 there is none
    // left and the result is -1.
    EXPECT_EQ(a.indexOf(QStringLiteral("rtpmap"), 1), 1);
    EXPECT_EQ(a.indexOf(QStringLiteral("rtpmap"), 2), -1);

    // Unlike value(), which reads a single entry, remove() takes out all entries of the name and
    // returns how many there were.
    EXPECT_EQ(a.remove(QStringLiteral("rtpmap")), 2);
    // An attribute without a value gives an empty text, an absent one gives no value at all.
    // Callers can tell the two apart only this way or by contains().
    EXPECT_EQ(a.value(QStringLiteral("rtcp-mux")), u"");
    EXPECT_EQ(a.value(QStringLiteral("rtpmap")), std::nullopt);
    EXPECT_EQ(a.size(), 3);
}

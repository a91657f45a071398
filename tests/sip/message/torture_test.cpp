// The SIP torture messages of RFC 4475 and RFC 5118, each run through the parser and
// the sanity checks as the agent's receive path runs them. MANIFEST.tsv in the fixture
// folder gives every message's verdict (valid = well formed) and what the RFC expects
// an element to answer. Where this system reaches another verdict on purpose, the
// message is in kExceptions with the reason; an exception that stops differing fails
// the test, so the list stays true.

#include "base/log.h"
#include "sip/message/parser.h"
#include "sip/message/sip_message.h"
#include "sip/ua/sanity_check.h"
#include "support/fake_transaction_bag.h"
#include "support/fake_ua_context.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace calvoro::sip {
namespace {

using testing::FakeTransactionBag;
using testing::FakeTransport;
using testing::FakeUaContext;

const QString kTortureDir = QStringLiteral(CALVORO_FIXTURES_DIR "/sip-torture/");

struct ManifestRow {
    std::string name;
    std::string rfc;
    std::string section;
    bool valid = false;
    std::string notes;
};

std::ostream& operator<<(std::ostream& os, const ManifestRow& row) {
    return os << row.name << " (" << row.rfc << " " << row.section << ", "
              << (row.valid ? "valid" : "invalid") << ")";
}

// The rows of MANIFEST.tsv: name, rfc, section, expected, tests, source, notes.
std::vector<ManifestRow> readManifest() {
    QFile file(kTortureDir + QStringLiteral("MANIFEST.tsv"));
    std::vector<ManifestRow> rows;
    if (!file.open(QIODevice::ReadOnly)) return rows;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QList<QByteArray> cells = lines[i].trimmed().split('\t');
        if (cells.size() < 4) continue;
        rows.push_back({cells[0].toStdString(), cells[1].toStdString(), cells[2].toStdString(),
                        cells[3] == "valid", cells.value(6).toStdString()});
    }
    return rows;
}

QByteArray readMessage(const std::string& name) {
    QFile file(kTortureDir + QString::fromStdString(name) + QStringLiteral(".sip"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// ---- what the receive path did with a message

enum class Verdict {
    Unparsed, // the parser gave nothing: dropped before any check
    Passed,   // on to the agent
    Dropped,  // a check failed it without a reply
    Answered, // a check failed it with a stateless reply
};

struct Outcome {
    Verdict verdict;
    int code = 0; // Answered only

    bool operator==(const Outcome& o) const { return verdict == o.verdict && code == o.code; }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    switch (o.verdict) {
    case Verdict::Unparsed:
        return os << "refused by the parser";
    case Verdict::Passed:
        return os << "passed the checks";
    case Verdict::Dropped:
        return os << "dropped by the checks without reply";
    case Verdict::Answered:
        return os << "answered " << o.code << " by the checks";
    }
    return os;
}

const Outcome kUnparsed{Verdict::Unparsed};
const Outcome kPassed{Verdict::Passed};
const Outcome kDropped{Verdict::Dropped};
Outcome answered(int code) {
    return {Verdict::Answered, code};
}

// Messages whose note names an answer that the sanity checks themselves give. Every
// other valid message must pass them, so that the agent or the session can give the
// answer its note names (501, 415, 420, ...).
struct NotedAnswer {
    const char* name;
    Outcome outcome;
};

const NotedAnswer kNotedAnswers[] = {
    // "400 over datagrams": a WebSocket message, like a datagram, is one whole message.
    {"clerr", answered(400)},
    // "endpoints discard it": the 200 carries a second Via.
    {"bcast", kDropped},
    // Ambiguous framing or identity: the parser marks the request malformed and the
    // checks answer it 400 (for mismatch02 the note allows 400 as well as 501).
    {"mismatch01", answered(400)},
    {"mismatch02", answered(400)},
    {"multi01", answered(400)},
    {"mcl01", answered(400)},
};

// Where this system's verdict differs from the RFC's on purpose, and why.
struct Exception {
    const char* name;
    Outcome outcome; // what this system does instead
    const char* reason;
};

const Exception kExceptions[] = {
    // valid messages this system refuses
    {"unksm2", kUnparsed,
     "the name-address rules build SIP and SIPS URIs only: a To of isbn:, From of http: or Contact of name: "
     "cannot be built and the parser drops the message (a registrar would answer 400 anyway)"},
    {"ipv6-bug-abnf-3-colons", kUnparsed,
     "IPv6reference takes the correct two-colon form only, so the three-colon form of RFC 3261's ABNF bug "
     "fails the Request-URI"},
    // invalid messages this system lets through
    {"trws", kPassed, "the start line matches by its beginning too: the blanks after SIP/2.0 are ignored"},
    {"escruri", kPassed,
     "the Request-URI is a SIP URI, whose grammar allows ?headers; the escaped Route stays inside the URI "
     "and "
     "never becomes a header of the message (checked below)"},
    {"baddate", kPassed,
     "Date is not one of the headers parsed on receipt; its value stays raw and nothing reads it"},
    {"badvers", kPassed,
     "the start-line grammar takes any SIP/x.y version and nothing checks it: there is no 505"},
};

template <class T, std::size_t N> const T* findByName(const T (&table)[N], const std::string& name) {
    for (const T& entry : table)
        if (name == entry.name) return &entry;
    return nullptr;
}

// Whether the outcome is what the RFC asks of this agent for the message.
bool agreesWithRfc(const ManifestRow& row, const Outcome& outcome) {
    if (const NotedAnswer* noted = findByName(kNotedAnswers, row.name)) return outcome == noted->outcome;
    return row.valid ? outcome == kPassed : !(outcome == kPassed);
}

// ---- what the notes say of particular valid messages, where a parse can show it

using NoteCheck = std::function<void(const IncomingMessage&, const QByteArray& wire)>;

QByteArray bodyBytes(const QByteArray& wire) {
    return wire.mid(wire.indexOf("\r\n\r\n") + 4);
}

const IncomingRequest& request(const IncomingMessage& message) {
    return dynamic_cast<const IncomingRequest&>(message);
}

const std::vector<std::pair<std::string, NoteCheck>>& noteChecks() {
    static const std::vector<std::pair<std::string, NoteCheck>> checks = {
        {"dblreq", // handle the REGISTER, ignore the trailing octets
         [](const IncomingMessage& m, const QByteArray&) {
             EXPECT_EQ(m.method, SipMethod::REGISTER);
             EXPECT_TRUE(m.body().isEmpty());
         }},
        {"esc02", // RE%47IST%45R is not REGISTER; two Contact values, not three
         [](const IncomingMessage& m, const QByteArray&) {
             EXPECT_FALSE(m.method);
             EXPECT_EQ(m.method_text, QStringLiteral("RE%47IST%45R"));
             EXPECT_EQ(m.headerEntries(QStringLiteral("Contact")).size(), 2u);
         }},
        {"escnull", // must not truncate at the NUL
         [](const IncomingMessage& m, const QByteArray&) {
             ASSERT_TRUE(m.to);
             EXPECT_EQ(m.to->uri()->user(), QStringLiteral("null-") + QChar(u'\0') + QStringLiteral("-null"));
             EXPECT_EQ(m.headerEntries(QStringLiteral("Contact")).size(), 2u);
         }},
        {"intmeth", // an unknown method, and % is no escape in the method or the Call-ID
         [](const IncomingMessage& m, const QByteArray&) {
             EXPECT_FALSE(m.method);
             EXPECT_EQ(m.method_text, QStringLiteral("!interesting-Method0123456789_*+`.%indeed'~"));
             EXPECT_TRUE(
                 m.call_id.startsWith(QStringLiteral("intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{")));
         }},
        {"semiuri", // the user part is user;par=u@example.net
         [](const IncomingMessage& m, const QByteArray&) {
             const auto& ruri = request(m).ruri;
             ASSERT_TRUE(ruri);
             EXPECT_EQ(ruri->user(), QStringLiteral("user;par=u@example.net"));
             EXPECT_EQ(ruri->host(), QStringLiteral("example.com"));
         }},
        {"mpart01", // framed by Content-Length, NUL octets and all
         [](const IncomingMessage& m, const QByteArray& wire) {
             EXPECT_EQ(m.body(), QString::fromUtf8(bodyBytes(wire).left(553)));
         }},
        {"inv2543", // no branch, no From tag, and the body runs to the end
         [](const IncomingMessage& m, const QByteArray& wire) {
             EXPECT_FALSE(m.via_branch);
             EXPECT_FALSE(m.from_tag);
             EXPECT_EQ(m.body(), QString::fromUtf8(bodyBytes(wire)));
         }},
        {"noreason",
         [](const IncomingMessage& m, const QByteArray&) {
             EXPECT_EQ(m.status_code, 100);
             EXPECT_TRUE(m.reason_phrase.isEmpty());
         }},
        {"unreason",
         [](const IncomingMessage& m, const QByteArray&) {
             EXPECT_TRUE(
                 m.reason_phrase.endsWith(QString::fromUtf8("\xd0\xbf\xd1\x80\xd0\xbe\xd1\x81\xd1\x82\xd0"
                                                            "\xbe\xd0\xb5")))
                 << m.reason_phrase.toStdString();
         }},
        {"transports",
         [](const IncomingMessage& m, const QByteArray&) {
             EXPECT_EQ(m.headerEntries(QStringLiteral("Via")).size(), 5u);
         }},
        {"escruri", // never turn the escaped headers into real ones
         [](const IncomingMessage& m, const QByteArray&) {
             EXPECT_FALSE(m.hasHeader(QStringLiteral("Route")));
             const auto& ruri = request(m).ruri;
             ASSERT_TRUE(ruri);
             EXPECT_TRUE(ruri->hasHeader(QStringLiteral("Route")));
         }},
        {"regbadct", // the same for a Contact
         [](const IncomingMessage& m, const QByteArray&) {
             EXPECT_FALSE(m.hasHeader(QStringLiteral("Route")));
         }},
    };
    return checks;
}

const NoteCheck* noteCheckFor(const std::string& name) {
    for (const auto& [n, check] : noteChecks())
        if (n == name) return &check;
    return nullptr;
}

// ---- the data-driven test

class TortureMessage : public ::testing::TestWithParam<ManifestRow> {
protected:
    LogCapture log; // the parser's and the checks' debug lines stay off the console
    FakeUaContext ua;
    FakeTransport transport;
    FakeTransactionBag transactions; // no live server transaction
};

TEST_P(TortureMessage, GetsTheRfcVerdictOrItsListedException) {
    const ManifestRow& row = GetParam();
    const QByteArray wire = readMessage(row.name);
    ASSERT_FALSE(wire.isEmpty()) << "missing fixture " << row.name << ".sip";

    QElapsedTimer clock;
    clock.start();
    const auto message = parseMessage(wire, &ua);
    Outcome outcome = kUnparsed;
    if (message) {
        if (sanityCheck(*message, ua, transport, transactions))
            outcome = kPassed;
        else if (transport.sent.empty())
            outcome = kDropped;
        else
            outcome = answered(transport.sent.front().startsWith("SIP/2.0 ")
                                   ? transport.sent.front().mid(8, 3).toInt()
                                   : -1);
    }
    // Bounded work on any input: a slow path here is a denial of service.
    EXPECT_LT(clock.elapsed(), 2000) << "ms";

    if (const Exception* exception = findByName(kExceptions, row.name)) {
        EXPECT_FALSE(agreesWithRfc(row, outcome))
            << "now " << outcome << " as the RFC says: remove it from kExceptions";
        EXPECT_EQ(outcome, exception->outcome) << "the exception's reason was: " << exception->reason;
    } else {
        EXPECT_TRUE(agreesWithRfc(row, outcome)) << outcome << "; note: " << row.notes;
    }

    // A check either passes the message or fails it with at most one reply.
    ASSERT_LE(transport.sent.size(), 1u);
    // A reply to a request whose To, From or top Via could not be read copies them
    // as they came, which no reader takes either.
    const auto& vias = message ? message->headerEntries(QStringLiteral("Via")) : HeaderEntries();
    if (!transport.sent.empty() && message->to && message->from && !vias.empty() && vias.front().parsed) {
        // The reply reads back as a response for the same hops: the request's Via
        // values came through on their lines.
        const auto reply = parseMessage(transport.sent.front(), &ua);
        ASSERT_TRUE(reply) << transport.sent.front().toStdString();
        EXPECT_EQ(reply->status_code, outcome.code);
        EXPECT_EQ(reply->headerEntries(QStringLiteral("Via")).size(),
                  message->headerEntries(QStringLiteral("Via")).size());
        EXPECT_EQ(reply->call_id, message->call_id);
    }

    if (const NoteCheck* check = noteCheckFor(row.name)) {
        ASSERT_TRUE(message) << "the note speaks of the parsed message";
        (*check)(*message, wire);
    }
}

INSTANTIATE_TEST_SUITE_P(Manifest, TortureMessage, ::testing::ValuesIn(readManifest()),
                         [](const ::testing::TestParamInfo<ManifestRow>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The manifest and the folder describe the same messages, and the tables above name
// only messages of the manifest, each at most once.
TEST(TortureManifest, MatchesTheFolderAndTheTables) {
    const std::vector<ManifestRow> rows = readManifest();
    ASSERT_FALSE(rows.empty()) << "no MANIFEST.tsv in " << kTortureDir.toStdString();

    QSet<QString> listed;
    for (const ManifestRow& row : rows) {
        EXPECT_FALSE(listed.contains(QString::fromStdString(row.name)))
            << "twice in the manifest: " << row.name;
        listed.insert(QString::fromStdString(row.name));
    }
    QSet<QString> files;
    for (const QString& file : QDir(kTortureDir).entryList({QStringLiteral("*.sip")}, QDir::Files))
        files.insert(file.chopped(4));
    EXPECT_EQ(listed, files);

    QSet<QString> named;
    auto name = [&](const char* n) {
        EXPECT_TRUE(listed.contains(QString::fromLatin1(n))) << "not in the manifest: " << n;
        EXPECT_FALSE(named.contains(QString::fromLatin1(n))) << "in two tables: " << n;
        named.insert(QString::fromLatin1(n));
    };
    for (const NotedAnswer& noted : kNotedAnswers)
        name(noted.name);
    for (const Exception& exception : kExceptions)
        name(exception.name);
    for (const auto& [n, check] : noteChecks())
        EXPECT_TRUE(listed.contains(QString::fromStdString(n))) << "not in the manifest: " << n;
}

} // namespace
} // namespace calvoro::sip

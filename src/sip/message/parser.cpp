#include "sip/message/parser.h"

#include "base/errors.h"
#include "base/log.h"
#include "base/recycling_allocator.h"
#include "base/text.h"
#include "sip/grammar/escaping.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/text_slice.h"
#include "sip/grammar/whole_match.h"
#include "sip/message/sip_message.h"
#include "sip/message/wire.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>

namespace calvoro::sip {

namespace {

// The headers parsed as soon as they are read, because the stack reads them on every
// message.
enum class Kind {
    Via,
    From,
    To,
    RecordRoute,
    CallId,
    Contact,
    ContentLength,
    ContentType,
    CSeq,
    MaxForwards,
    WwwAuthenticate,
    ProxyAuthenticate,
    SessionExpires,
    ReferTo,
    Replaces,
    Event,
    Other,
};

struct KindInfo {
    QString key;  // the headerize form, the key of the message's map
    QString rule; // the grammar's start rule for its value
};

const KindInfo& info(Kind kind) {
    static const std::array<KindInfo, std::size_t(Kind::Other)> infos = {{
        {QStringLiteral("Via"), QStringLiteral("Via")},
        {QStringLiteral("From"), QStringLiteral("From")},
        {QStringLiteral("To"), QStringLiteral("To")},
        {QStringLiteral("Record-Route"), QStringLiteral("Record_Route")},
        {QStringLiteral("Call-ID"), QStringLiteral("Call_ID")},
        {QStringLiteral("Contact"), QStringLiteral("Contact")},
        {QStringLiteral("Content-Length"), QStringLiteral("Content_Length")},
        {QStringLiteral("Content-Type"), QStringLiteral("Content_Type")},
        {QStringLiteral("CSeq"), QStringLiteral("CSeq")},
        {QStringLiteral("Max-Forwards"), QStringLiteral("Max_Forwards")},
        {QStringLiteral("WWW-Authenticate"), QStringLiteral("WWW_Authenticate")},
        {QStringLiteral("Proxy-Authenticate"), QStringLiteral("Proxy_Authenticate")},
        {QStringLiteral("Session-Expires"), QStringLiteral("Session_Expires")},
        {QStringLiteral("Refer-To"), QStringLiteral("Refer_To")},
        {QStringLiteral("Replaces"), QStringLiteral("Replaces")},
        {QStringLiteral("Event"), QStringLiteral("Event")},
    }};
    return infos[std::size_t(kind)];
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

// The kind of a header name, compared without regard to case; the compact forms are
// single letters and match only as whole names.
Kind classify(QByteArrayView name) {
    const qsizetype n = name.size();
    if (n == 1) {
        switch (lowerAscii(name[0])) {
        case 'v':
            return Kind::Via;
        case 'f':
            return Kind::From;
        case 't':
            return Kind::To;
        case 'i':
            return Kind::CallId;
        case 'm':
            return Kind::Contact;
        case 'l':
            return Kind::ContentLength;
        case 'c':
            return Kind::ContentType;
        case 'x':
            return Kind::SessionExpires;
        case 'r':
            return Kind::ReferTo;
        case 'o':
            return Kind::Event;
        default:
            return Kind::Other;
        }
    }
    // By length, then against the candidates of that length, each compared in place.
    const auto is = [&](const char* lower) {
        for (qsizetype i = 0; i < n; ++i)
            if (lowerAscii(name[i]) != lower[i]) return false;
        return true;
    };
    switch (n) {
    case 2:
        if (is("to")) return Kind::To;
        break;
    case 3:
        if (is("via")) return Kind::Via;
        break;
    case 4:
        if (is("from")) return Kind::From;
        if (is("cseq")) return Kind::CSeq;
        break;
    case 5:
        if (is("event")) return Kind::Event;
        break;
    case 7:
        if (is("call-id")) return Kind::CallId;
        if (is("contact")) return Kind::Contact;
        break;
    case 8:
        if (is("refer-to")) return Kind::ReferTo;
        if (is("replaces")) return Kind::Replaces;
        break;
    case 12:
        if (is("record-route")) return Kind::RecordRoute;
        if (is("content-type")) return Kind::ContentType;
        if (is("max-forwards")) return Kind::MaxForwards;
        break;
    case 14:
        if (is("content-length")) return Kind::ContentLength;
        break;
    case 15:
        if (is("session-expires")) return Kind::SessionExpires;
        break;
    case 16:
        if (is("www-authenticate")) return Kind::WwwAuthenticate;
        break;
    case 18:
        if (is("proxy-authenticate")) return Kind::ProxyAuthenticate;
        break;
    default:
        break;
    }
    return Kind::Other;
}

// White space as the line splitting sees it: blank, tab, CR, LF, VT, FF.
bool isSpaceByte(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

QByteArrayView trimmed(const char* begin, const char* end) {
    while (begin < end && isSpaceByte(*begin))
        ++begin;
    while (end > begin && isSpaceByte(end[-1]))
        --end;
    return QByteArrayView(begin, end - begin);
}

// The position of the first CR LF at or after `from`, or -1. A CR before it that
// no LF follows sets `bare`.
qsizetype findCrlf(const char* data, qsizetype size, qsizetype from, bool& bare) {
    while (from + 1 < size) {
        const void* cr = std::memchr(data + from, '\r', std::size_t(size - 1 - from));
        if (!cr) return -1;
        const qsizetype at = static_cast<const char*>(cr) - data;
        if (data[at + 1] == '\n') return at;
        bare = true;
        from = at + 1;
    }
    return -1;
}

// The position of the first CR or LF at or after `from`, or -1: one pass over the
// line where a search for each would read it twice.
qsizetype firstLineBreakByte(const char* p, qsizetype size, qsizetype from) {
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int found =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
        if (found) return i + __builtin_ctz(unsigned(found));
    }
#endif
    for (; i < size; ++i)
        if (p[i] == '\r' || p[i] == '\n') return i;
    return -1;
}

// Where the header line at `start` ends (parser::getHeader). A line end is CR LF;
// CR LF and a blank is a fold. A CR or LF of the line that is neither sets `bare`.
qsizetype headerLineEnd(const char* p, qsizetype size, qsizetype start, bool& bare) {
    if (start < 0 || start > size) return -1;
    if (start + 1 < size && p[start] == '\r' && p[start + 1] == '\n') return -2;
    qsizetype from = start;
    for (;;) {
        const qsizetype at = firstLineBreakByte(p, size, from);
        if (at < 0) return -1;
        from = at + 1;
        if (p[at] == '\n' || from >= size || p[from] != '\n') {
            bare = true; // a CR or LF alone
            continue;
        }
        const qsizetype next = at + 2;
        if (next < size && isWsp(p[next])) {
            from = next; // a folded continuation line
            continue;
        }
        return at;
    }
}

// UTF-8 bytes as text. Wire text is nearly always ASCII, where Latin-1 reads the
// same characters with a plainer copy.
QString text(const char* data, qsizetype size) {
    return isAscii(data, size) ? QString::fromLatin1(data, size) : QString::fromUtf8(data, size);
}

QString text(QByteArrayView bytes) {
    return text(bytes.data(), bytes.size());
}

// The one line of a header, moved in (a braced list would copy the entry).
HeaderEntries oneLine(HeaderEntry&& entry) {
    return HeaderEntries(std::make_move_iterator(&entry), std::make_move_iterator(&entry + 1));
}

std::optional<Value> parseHeaderValueOf(QByteArrayView utf8, const QString& rule, const QString* wide,
                                        qsizetype wideBase);

// The received bytes and, for an ASCII message of a bounded size (every usual one),
// its characters converted once: then every text taken from the message - names,
// values, what the grammar matched, the body - is a slice of that one copy instead
// of a copy of its own (sharedSlice). The bound keeps what a slice held for long
// (a tag in a dialog) can pin small.
class Wire {
public:
    Wire(const QByteArray& data, bool shared) : _data(data) {
        constexpr qsizetype kLargestShared = 16 * 1024;
        if (shared && data.size() <= kLargestShared && isAscii(data.constData(), data.size()))
            _wide = QString::fromLatin1(data);
    }

    QString text(const char* at, qsizetype size) const {
        if (_wide.isNull()) return sip::text(at, size);
        return sharedSlice(_wide, at - _data.constData(), size);
    }
    QString text(QByteArrayView bytes) const { return text(bytes.data(), bytes.size()); }
    const QByteArray& data() const { return _data; }

    // One run of `parser` over the value, its texts slices where the message has them.
    Value run(GrammarParser& parser, QByteArrayView value, const QString& rule) const {
        const QByteArray bytes = QByteArray::fromRawData(value.data(), value.size());
        if (_wide.isNull()) return parser.parseBytes(bytes, rule);
        return parser.parseAscii(bytes, rule, _wide, value.data() - _data.constData());
    }

    // The value's parse; none when it does not match the rule, or the rule could not
    // build its object, or gave nothing.
    Value parse(QByteArrayView value, const QString& rule) const {
        try {
            return parseHeaderValueOf(value, rule, _wide.isNull() ? nullptr : &_wide,
                                      value.data() - _data.constData())
                .value_or(Value());
        } catch (const FormatError&) {
            return {};
        }
    }

    // How a value met its rule: matched to its end, matched a beginning only, did
    // not match, or matched without building its object (an address of another
    // scheme).
    enum class Fit { Whole, Partial, None, Unbuilt };
    // One run of `parser` over the value, and in `fit` how it fit; the value is to be
    // read only when it fit whole or in part.
    Value read(GrammarParser& parser, QByteArrayView value, const QString& rule, Fit& fit) const {
        parser._fastPaths = true; // no failure position is read
        fit = Fit::None;
        try {
            Value parsed = run(parser, value, rule);
            if (parser.success)
                fit = parsed.isUnbuilt()                ? Fit::Unbuilt
                      : parser.cursor() == value.size() ? Fit::Whole
                                                        : Fit::Partial;
            return parsed;
        } catch (const FormatError&) {
            return {};
        }
    }

private:
    const QByteArray& _data;
    QString _wide;
};

QString failure(QByteArrayView name) {
    return QStringLiteral("error parsing header \"") + printableForLog(name.toByteArray(), 80) +
           QLatin1Char('"');
}

// Appends one entry per value of a Contact or Record-Route line, each already parsed.
// How the line fit its rule; nothing is appended unless it fit whole (Record-Route:
// a matching beginning too).
Wire::Fit addListValues(IncomingMessage& message, const Wire& wire, const KindInfo& s, QByteArrayView value,
                        bool wholeOnly) {
    // The values are read one by one, so the rule keeps them aside instead of
    // building the list of maps that is its value.
    PooledGrammarParser pooled;
    GrammarParser& parser = *pooled;
    parser._listValuesAside = true;
    Wire::Fit fit = Wire::Fit::None;
    wire.read(parser, value, s.rule, fit); // the values are kept aside
    if (fit == Wire::Fit::None || fit == Wire::Fit::Unbuilt || (wholeOnly && fit != Wire::Fit::Whole)) {
        if (fit == Wire::Fit::None) wire.parse(value, s.rule); // the rule's own diagnostic
        return fit;
    }
    auto& entries = message.headers[s.key];
    // These headers often come as several lines (a proxy's Record-Route and ours).
    if (entries.empty()) entries.reserve(std::max<std::size_t>(2, parser._listValues.size()));
    if (parser._listValues.empty()) {
        // "Contact: *" names no address; keep the line as written.
        entries.push_back(HeaderEntry{wire.text(value), std::nullopt});
        return fit;
    }
    for (auto& item : parser._listValues)
        entries.push_back(HeaderEntry{std::move(item.raw), Value(std::move(item.header))});
    return fit;
}

// The reason, then the head of the dropped text with its credentials redacted. The
// body is left out: an SDP carries ICE passwords, a MESSAGE the user's words.
void logFailure(const QString& why, const QByteArray& data) {
    if (!logcat::ua().isDebugEnabled()) return;
    Log::debug(logcat::ua(), QStringLiteral("parseMessage() | ") + why);
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    const QByteArray head = headEnd < 0 ? data : data.left(headEnd + 2);
    QString text = QStringLiteral("parseMessage() | dropped message:\n") + sipTextForLog(head);
    if (headEnd >= 0)
        text += QStringLiteral("(%1 bytes after the head not shown)").arg(data.size() - headEnd - 4);
    Log::debug(logcat::ua(), text);
}

// Keeps the first reason a message is malformed for.
void markMalformed(IncomingMessage& message, const QString& reason) {
    if (!message.malformed) message.malformed = reason;
}

// RFC 3261 section 8.1.1.5: the CSeq method of a request is its request line's.
void checkCSeqMethod(IncomingRequest& request) {
    const auto& entries = request.headerEntries(info(Kind::CSeq).key);
    if (entries.empty() || !entries.front().parsed || !entries.front().parsed->isParsedData()) return;
    const QString& cseqMethod = entries.front().parsed->parsedData()->method_text.value_or(QString());
    if (cseqMethod != request.method_text)
        markMalformed(request, QStringLiteral("the CSeq method \"") +
                                   printableForLog(cseqMethod.toUtf8(), 32) +
                                   QStringLiteral("\" is not the request's"));
}

// A To or Refer-To value that its rule refused because its address is a URI of a
// scheme other than sip and sips ("tel:+15551234", "<isbn:...>"): well formed, but no
// address the agent can serve or call. The header is then kept as written with no
// parsed value, so that the request is answered 416 (the sanity checks for a To, the
// call for a REFER) rather than going unanswered.
bool isAddressOfAnotherScheme(QByteArrayView value) {
    QString address = text(value).trimmed();
    const qsizetype open = address.indexOf(QLatin1Char('<'));
    if (open >= 0) {
        const qsizetype close = address.indexOf(QLatin1Char('>'), open);
        if (close < 0) return false;
        const QString display = address.left(open).trimmed();
        if (!display.isEmpty() && !isWholeMatch(display, QStringLiteral("display_name"))) return false;
        address = address.mid(open + 1, close - open - 1);
    } else {
        address = address.left(address.indexOf(QLatin1Char(';'))); // a bare address ends at its parameters
    }
    const std::optional<Value> uri = wholeMatch(address, QStringLiteral("absoluteURI"));
    if (!uri || !uri->isParsedData()) return false;
    const QString scheme = uri->parsedData()->scheme.value_or(QString());
    return scheme.compare(QLatin1String("sip"), Qt::CaseInsensitive) != 0 &&
           scheme.compare(QLatin1String("sips"), Qt::CaseInsensitive) != 0;
}

// The token bytes of a header name.
const std::array<bool, 256> kMessageTokenBytes = [] {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c)
        t[std::size_t(c)] = t[std::size_t(c - 32)] = true;
    for (int c = '0'; c <= '9'; ++c)
        t[std::size_t(c)] = true;
    for (char c : {'-', '.', '!', '%', '*', '_', '+', '`', '\'', '~'})
        t[std::uint8_t(c)] = true;
    return t;
}();

bool isToken(QByteArrayView name) {
    for (char c : name)
        if (!kMessageTokenBytes[std::uint8_t(c)]) return false;
    return true;
}

bool isRequest(const IncomingMessage& message) {
    return dynamic_cast<const IncomingRequest*>(&message) != nullptr;
}

QString valueRefused(const KindInfo& s) {
    return QStringLiteral("the value of \"") + s.key +
           QStringLiteral("\" does not match its rule to its end");
}

// A value of a header the stack reads on every message did not meet its rule: a
// request is kept, with the line raw, for the sanity checks to answer 400; a
// response is refused.
std::optional<QString> refuseValue(IncomingMessage& message, const Wire& wire, const KindInfo& s,
                                   QByteArrayView name, QByteArrayView value) {
    if (!isRequest(message)) return failure(name);
    markMalformed(message, valueRefused(s));
    message.headers[s.key].push_back(HeaderEntry{wire.text(value), std::nullopt});
    return std::nullopt;
}

// RFC 3261 section 8.1.1.5: a CSeq number is a 32-bit unsigned integer. The number
// is the value's leading digits.
bool fitsCSeq(QByteArrayView value) {
    qsizetype i = 0;
    while (i < value.size() && value[i] == '0')
        ++i;
    quint64 n = 0;
    for (int digits = 0; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        if (++digits > 10) return false;
        n = n * 10 + quint64(value[i] - '0');
    }
    return n <= 0xFFFFFFFFull;
}

// The first Via line, one entry per hop, each with its own record; the message's
// branch is the top hop's.
std::optional<QString> addViaHops(IncomingMessage& message, HeaderEntries& entries, const Wire& wire,
                                  const KindInfo& s, QByteArrayView name, QByteArrayView value) {
    PooledGrammarParser pooled;
    GrammarParser& parser = *pooled;
    Wire::Fit fit = Wire::Fit::None;
    Value parsed = wire.read(parser, value, s.rule, fit);
    if (fit != Wire::Fit::Whole || !parsed.isParsedData()) {
        if (!isRequest(message)) return failure(name);
        markMalformed(message, valueRefused(s));
        entries.push_back(HeaderEntry{wire.text(value), std::nullopt});
        return std::nullopt;
    }
    const auto& hops = parser._viaHops;
    entries.reserve(std::max<std::size_t>(2, hops.size())); // a request through a proxy has two
    if (hops.size() <= 1) {
        entries.push_back(HeaderEntry{wire.text(value), std::move(parsed)});
    } else {
        for (const auto& hop : hops)
            entries.push_back(
                HeaderEntry{wire.text(value.data() + hop.begin, hop.end - hop.begin), Value(hop.record)});
    }
    message.via_branch = entries.front().parsed->parsedData()->branch;
    return std::nullopt;
}

// parser::parseHeader over the message's Wire.
std::optional<QString> parseHeaderLine(IncomingMessage& message, const Wire& wire, qsizetype start,
                                       qsizetype end) {
    const char* p = wire.data().constData();
    const char* begin = p + start;
    const char* stop = p + end;
    const char* colon = static_cast<const char*>(std::memchr(begin, ':', std::size_t(end - start)));
    if (!colon) return failure(trimmed(begin, stop));

    const QByteArrayView name = trimmedWsp(QByteArrayView(begin, colon - begin));
    if (name.isEmpty()) return failure(name); // ": value" names no header
    const QByteArrayView value = trimmed(colon + 1, stop);
    const Kind kind = classify(name);
    if (kind == Kind::Other) {
        if (!isToken(name)) {
            if (!isRequest(message)) return failure(name);
            markMalformed(message, QStringLiteral("a header name that is not a token"));
        }
        HeaderEntries& entries = message.headers[headerizeReceived(wire.text(name))];
        if (entries.empty())
            entries = oneLine(HeaderEntry{wire.text(value), std::nullopt});
        else
            entries.push_back(HeaderEntry{wire.text(value), std::nullopt});
        return std::nullopt;
    }

    const KindInfo& s = info(kind);
    switch (kind) {
    case Kind::From:
    case Kind::To:
    case Kind::CallId:
    case Kind::CSeq:
    case Kind::MaxForwards:
        // RFC 3261 section 7.3.1 (and RFC 4475 section 3.3.8): these appear once. The
        // first line keeps what it set; the message is malformed.
        if (auto* entries = message.headers.get(s.key); entries && !entries->empty()) {
            markMalformed(message, QStringLiteral("repeated header \"") + s.key + QLatin1Char('"'));
            entries->push_back(HeaderEntry{wire.text(value), std::nullopt});
            return std::nullopt;
        }
        break;
    case Kind::ContentLength: {
        // Read by the framing rule of ContentLength; the lines are all kept, and the
        // parse reads them together once the head is read.
        ContentLength length;
        length.read(value);
        const bool tooLarge = length.status() == ContentLength::Status::TooLarge;
        if (length.status() == ContentLength::Status::Invalid)
            return refuseValue(message, wire, s, name, value);
        if (tooLarge && !isRequest(message)) return failure(name);
        message.headers[s.key].push_back(HeaderEntry{
            wire.text(value), tooLarge ? std::nullopt : std::optional<Value>(Value(length.bytes()))});
        return std::nullopt;
    }
    default:
        break;
    }

    switch (kind) {
    case Kind::Via: {
        auto& entries = message.headers[s.key];
        if (entries.empty()) return addViaHops(message, entries, wire, s, name, value);
        entries.push_back(HeaderEntry{wire.text(value), std::nullopt}); // later lines stay raw
        return std::nullopt;
    }
    case Kind::RecordRoute:
    case Kind::Contact: {
        const bool whole = kind == Kind::Contact;
        const Wire::Fit fit = addListValues(message, wire, s, value, whole);
        if (fit == Wire::Fit::Whole || (!whole && fit == Wire::Fit::Partial)) return std::nullopt;
        // An address of another scheme is refused, as it always was.
        if (!whole || fit == Wire::Fit::Unbuilt || isAddressOfAnotherScheme(value)) return failure(name);
        return refuseValue(message, wire, s, name, value);
    }
    default:
        break;
    }

    // The rest keep their last line only.
    const bool whole = kind == Kind::From || kind == Kind::To || kind == Kind::CallId || kind == Kind::CSeq ||
                       kind == Kind::MaxForwards;
    std::optional<PooledGrammarParser> pooled;
    if (whole) pooled.emplace();
    Wire::Fit fit = Wire::Fit::None;
    Value parsed = whole ? wire.read(**pooled, value, s.rule, fit) : wire.parse(value, s.rule);
    if (whole) {
        if (fit != Wire::Fit::Whole) {
            const bool addressOfAnotherScheme =
                (kind == Kind::From || kind == Kind::To) && isAddressOfAnotherScheme(value);
            if (kind == Kind::To && addressOfAnotherScheme && isRequest(message)) {
                message.headers.insert(s.key, oneLine(HeaderEntry{wire.text(value), std::nullopt}));
                return std::nullopt;
            }
            if (addressOfAnotherScheme || fit == Wire::Fit::Unbuilt) return failure(name);
            return refuseValue(message, wire, s, name, value);
        }
        if ((kind == Kind::From || kind == Kind::To) && (*pooled)->_tagParams > 1)
            return refuseValue(message, wire, s, name, value); // which of the tags is the dialog's?
    } else {
        if (parsed.isNone()) {
            if (kind != Kind::ReferTo || !isRequest(message) || !isAddressOfAnotherScheme(value))
                return failure(name);
            message.headers.insert(s.key, oneLine(HeaderEntry{wire.text(value), std::nullopt}));
            return std::nullopt;
        }
    }
    switch (kind) {
    case Kind::From:
    case Kind::To:
    case Kind::ReferTo: {
        if (!parsed.isNameAddr()) return failure(name);
        const auto& header = parsed.nameAddr();
        if (kind == Kind::From) {
            message.from = header;
            message.from_tag = header->getParam(QStringLiteral("tag"));
        } else if (kind == Kind::To) {
            message.to = header;
            message.to_tag = header->getParam(QStringLiteral("tag"));
        } else {
            message.refer_to = header;
        }
        break;
    }
    case Kind::CallId:
        message.call_id = wire.text(value);
        break;
    case Kind::CSeq: {
        if (!parsed.isParsedData()) return failure(name);
        if (!fitsCSeq(value)) return refuseValue(message, wire, s, name, value);
        const ParsedData& cseq = *parsed.parsedData();
        message.cseq = cseq.cseq.value_or(0);
        if (!isRequest(message)) {
            message.method = cseq.method();
            message.method_text = cseq.method_text.value_or(QString());
        }
        break;
    }
    case Kind::SessionExpires:
        if (parsed.isParsedData()) {
            message.session_expires = parsed.parsedData()->expires;
            message.session_expires_refresher = parsed.parsedData()->refresher;
        }
        break;
    case Kind::Replaces:
        if (parsed.isParsedData()) message.replaces = parsed.parsedData();
        break;
    case Kind::Event:
        if (parsed.isParsedData()) message.event = parsed.parsedData();
        break;
    default:
        break;
    }
    message.headers.insert(s.key, oneLine(HeaderEntry{wire.text(value), std::move(parsed)}));
    return std::nullopt;
}

std::shared_ptr<IncomingMessage> parse(const QByteArray& data, UaContext* ua) {
    const char* p = data.constData();
    const qsizetype size = data.size();

    // A CR or LF that ends no line and begins no fold: the lines are not what they
    // seem (a value could swallow the next header), so the message is malformed.
    bool bareLineEnd = false;
    const qsizetype lineEnd = findCrlf(p, size, 0, bareLineEnd);
    if (lineEnd >= 0 && std::memchr(p, '\n', std::size_t(lineEnd))) bareLineEnd = true;
    if (lineEnd < 0) {
        logFailure(QStringLiteral("no CRLF found, not a SIP message"), data);
        return nullptr;
    }

    const Wire wire(data, true);
    const Value first = wire.parse(QByteArrayView(p, lineEnd), QStringLiteral("Request_Response"));
    if (!first.isParsedData()) {
        logFailure(QStringLiteral("error parsing first line of SIP message: \"") +
                       printableForLog(QByteArray(p, lineEnd)) + QLatin1Char('"'),
                   data);
        return nullptr;
    }

    // The start line's record is this value's alone: its texts move into the message.
    ParsedData& start = *first.parsedData();
    std::shared_ptr<IncomingMessage> message;
    if (!start.status_code) {
        auto request = makeRecycled<IncomingRequest>(ua);
        request->method = start.method();
        if (start.method_text) request->method_text = std::move(*start.method_text);
        request->ruri = std::move(start.uri);
        message = std::move(request);
    } else {
        auto response = makeRecycled<IncomingResponse>();
        response->status_code = int(*start.status_code);
        if (start.reason_phrase) response->reason_phrase = std::move(*start.reason_phrase);
        message = std::move(response);
    }
    message->data = data;
    // Room for the names of a usual message, so the map grows once or not at all.
    constexpr std::size_t kUsualNames = 24;
    message->headers.reserve(kUsualNames);

    qsizetype position = lineEnd + 2;
    for (;;) {
        const qsizetype end = headerLineEnd(p, size, position, bareLineEnd);
        if (bareLineEnd) markMalformed(*message, QStringLiteral("a CR or LF that ends no line"));
        if (end == -2) break;
        if (end == -1) {
            logFailure(QStringLiteral("no CRLF found after a header line, the header section must end "
                                      "with an empty line"),
                       data);
            return nullptr;
        }
        if (auto error = parseHeaderLine(*message, wire, position, end)) {
            logFailure(*error, data);
            return nullptr;
        }
        position = end + 2;
    }

    const ContentLength length = message->contentLength();
    if (length.status() == ContentLength::Status::Conflicting)
        markMalformed(*message, QStringLiteral("two different Content-Length values"));
    if (auto* request = dynamic_cast<IncomingRequest*>(message.get())) checkCSeqMethod(*request);
    if (message->malformed && dynamic_cast<IncomingResponse*>(message.get())) {
        logFailure(*message->malformed, data);
        return nullptr;
    }
    if (message->malformed)
        Log::debug(logcat::ua(),
                   QStringLiteral("parseMessage() | malformed request: ") + *message->malformed);

    // The empty line is at `position`; the body follows it. A length too large to
    // read takes what came, like any length beyond the bytes that came; the sanity
    // checks refuse the request for it.
    const qsizetype bodyStart = position + 2;
    const qsizetype available = size - bodyStart;
    if (length.status() == ContentLength::Status::Absent) {
        message->setBody(wire.text(p + bodyStart, available));
    } else {
        const qint64 announced = length.status() == ContentLength::Status::TooLarge
                                     ? std::numeric_limits<qint64>::max()
                                     : length.bytes();
        if (announced > 0)
            message->setBody(wire.text(p + bodyStart, qsizetype(std::min<qint64>(announced, available))));
    }
    return message;
}

} // namespace

namespace {

std::optional<Value> parseHeaderValueOf(QByteArrayView utf8, const QString& rule, const QString* wide,
                                        qsizetype wideBase) {
    const QByteArray bytes = QByteArray::fromRawData(utf8.data(), utf8.size());
    const bool challenge = (rule.size() == 16 && rule == QLatin1String("WWW_Authenticate")) ||
                           (rule.size() == 18 && rule == QLatin1String("Proxy_Authenticate"));
    if (challenge) {
        // The rule's own value is the list of the challenge's parts; what a reader
        // needs (realm, nonce, ...) is in the run's record.
        PooledGrammarParser pooled;
        GrammarParser& parser = *pooled;
        parser._fastPaths = true; // no failure position is read
        if (wide)
            parser.parseAscii(bytes, rule, *wide, wideBase);
        else
            parser.parseBytes(bytes, rule);
        if (!parser.success) throw FormatError();
        return Value(parser.parsedData());
    }
    Value value = wide ? Grammar::parseAscii(bytes, rule, *wide, wideBase) : Grammar::parseBytes(bytes, rule);
    if (value.isUnbuilt()) return std::nullopt;
    return value;
}

} // namespace

std::optional<Value> parseHeaderValue(QByteArrayView utf8, const QString& rule) {
    return parseHeaderValueOf(utf8, rule, nullptr, 0);
}

std::shared_ptr<IncomingMessage> parseMessage(const QByteArray& data, UaContext* ua) {
    try {
        return parse(data, ua);
    } catch (const std::exception& e) {
        // The parser must never take the receive path down; whatever went wrong, the
        // text is dropped.
        logFailure(QStringLiteral("unexpected error: ") + QString::fromUtf8(e.what()), data);
    } catch (...) {
        logFailure(QStringLiteral("unexpected error"), data);
    }
    return nullptr;
}

namespace parser {

qsizetype getHeader(const QByteArray& data, qsizetype start) {
    bool bare = false;
    return headerLineEnd(data.constData(), data.size(), start, bare);
}

std::optional<QString> parseHeader(IncomingMessage& message, const QByteArray& data, qsizetype start,
                                   qsizetype end) {
    return parseHeaderLine(message, Wire(data, false), start, end);
}

} // namespace parser

} // namespace calvoro::sip

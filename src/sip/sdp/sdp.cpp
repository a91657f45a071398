/*
 * Turns SDP text into plain values, edits those values and writes them back as text. parse first
 * runs checkLines, which refuses malformed lines and sets aside what the library will not deliver,
 * then copies GStreamer's message field by field and frees it, so a SessionDescription holds no
 * pointer into the library. toString goes the other way through Writer alone. Text that cannot be
 * read raises FormatError; a value that would not fit on one line raises ArgumentError when
 * written. The attribute helpers and removeMedia edit in place and keep the order of what they
 * leave.
 */
#include "sip/sdp/sdp.h"

#include "base/errors.h"

#include <gst/sdp/sdp.h>

#include <algorithm>
#include <memory>

// How the work is split with GStreamer's SDP library:
// - GstSDPMessage accepts nearly anything (plain prose parses to an empty message) and
//   silently drops what it does not expect, so a first pass here checks the lines
//   and refuses a text that is not SDP before the library sees it.
// - In 1.22 it does not read "t=", "r=" or "z=" at all; the first pass keeps those.
// - Its writer runs a media "i=" line into the next line and writes "k=prompt" as
//   "k=prompt:", so the text is written here, from the plain values.
// Only the parse and accessor functions are used. They are plain GLib code: they need
// no gst_init (their debug logging stays off until GStreamer is initialised) and are
// safe on any thread.

namespace calvoro::sip::sdp {

namespace {

// directionName indexes this by the enum's numeric value and directionFromName casts the index
// back, so the entries must stay in the order of Direction's values. With two swapped, both
// functions would still agree with each other while the SDP carried the wrong word.
const QString kDirectionNames[] = {QStringLiteral("sendrecv"), QStringLiteral("sendonly"),
                                   QStringLiteral("recvonly"), QStringLiteral("inactive")};

// ---------------------------------------------------------------------------
// First pass: line checks

[[noreturn]] void fail(int lineNumber, const QString& what) {
    throw FormatError(QStringLiteral("Invalid SDP, line %1: %2").arg(lineNumber).arg(what));
}

// Takes ASCII digits only and refuses an empty string. Length is not limited, so a value that
// passes may exceed an integer type; the o= version and the t= times checked with this stay text
// throughout.
bool isDigits(QStringView s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Digits that fit the library's 32-bit fields, at most `max`.
bool isNumber(QStringView s, uint max = 0xFFFFFFFFu) {
    // toUInt alone would also take a leading plus sign or surrounding blanks, so isDigits decides
    // the form while ok reports overflow: 4294967295 passes, 4294967296 does not.
    bool ok = false;
    const uint v = s.toUInt(&ok);
    return isDigits(s) && ok && v <= max;
}

// Fields are split on blanks and tabs. The library also splits on some other control
// characters, so the lines that have fields refuse control characters outright
// (hasControl) rather than risk reading them differently.
QList<QStringView> tokens(QStringView value) {
    // The views point into the caller's text and must not outlive it; whatever is kept longer has
    // to be copied with toString.
    QList<QStringView> out;
    qsizetype start = -1;
    // Runs one step past the last character and treats that step as a blank, so a token at the
    // very end is flushed like the others. Runs of blanks give no empty tokens: "0  0 " yields
    // two.
    for (qsizetype i = 0; i <= value.size(); ++i) {
        const bool blank = i == value.size() || value[i] == u' ' || value[i] == u'\t';
        if (blank && start >= 0) {
            out << value.mid(start, i - start);
            start = -1;
        } else if (!blank && start < 0) {
            start = i;
        }
    }
    return out;
}

bool hasControl(QStringView value) {
    for (QChar c : value)
        if ((c < u' ' && c != u'\t') || c == u'\x7f') return true;
    return false;
}

// What the first pass hands to parse. mediaCount is checked against the number of sections the
// library found, hasSessionName tells whether there was an s= line at all, and timings and
// timeZones go straight into the result.
struct CheckedText {
    QString forLibrary; // the lines GStreamer reads, joined with CRLF
    int mediaCount = 0;
    bool hasSessionName = false;
    std::vector<Timing> timings;
    QString timeZones;
};

// Walks the lines once, at session level until the first m= and in a media section from then on,
// and throws at the first bad line. Order is checked in few places: v= comes first, o= before m=,
// r= after some t=, and session-only types may not follow an m=.
CheckedText checkLines(const QString& text) {
    // The text later reaches the library as a C string, which ends at the first NUL, so the lines
    // behind one would be lost.
    if (text.contains(QChar(0))) throw FormatError(QStringLiteral("Invalid SDP: NUL character"));

    CheckedText out;
    bool seenVersion = false;
    bool inMedia = false;
    QString sessionSeen; // single-instance types met at session level
    QString mediaSeen;   // single-instance types met in the current media section
    int number = 0;

    const auto lines = QStringView(text).split(u'\n');
    for (QStringView line : lines) {
        // Counted before blank lines are skipped, so the number in an error matches the text as
        // received.
        ++number;
        // Splitting on LF and dropping one CR accepts both CRLF and bare LF endings. A CR still
        // left sits inside the line and is refused.
        if (line.endsWith(u'\r')) line.chop(1);
        if (line.isEmpty()) continue; // blank lines, a trailing CRLF or two
        if (line.contains(u'\r')) fail(number, QStringLiteral("stray carriage return"));
        // The length test must come first, as line[1] is read next. The a to z range also means
        // the conversion to char that follows loses nothing.
        if (line.size() < 2 || line[1] != u'=' || line[0] < u'a' || line[0] > u'z')
            fail(number, QStringLiteral("not of the form <type>=<value>"));

        const char type = char(line[0].unicode());
        const QStringView value = line.mid(2);

        // The first line that is not blank must be exactly v=0. Noting it in sessionSeen makes a
        // second v= at session level fail as a duplicate.
        if (!seenVersion) {
            if (line != u"v=0") fail(number, QStringLiteral("a session description starts with v=0"));
            seenVersion = true;
            sessionSeen += u'v';
            out.forLibrary += line;
            out.forLibrary += QLatin1String("\r\n");
            continue;
        }

        // The session list includes m because that line opens the first section. A c= line may
        // appear once at session level but repeat within a section, while i= and k= are single in
        // both places.
        static const QString sessionTypes = QStringLiteral("vosiuepcbtrzkam");
        static const QString mediaTypes = QStringLiteral("icbkam");
        static const QString sessionSingles = QStringLiteral("vosiuczk");
        static const QString mediaSingles = QStringLiteral("ik");
        const QChar t = QLatin1Char(type);
        if (!sessionTypes.contains(t)) fail(number, QStringLiteral("unknown line type '%1'").arg(t));
        if (inMedia && !mediaTypes.contains(t))
            fail(number, QStringLiteral("'%1=' line inside a media section").arg(t));
        QString& seen = inMedia ? mediaSeen : sessionSeen;
        const QString& singles = inMedia ? mediaSingles : sessionSingles;
        if (singles.contains(t)) {
            if (seen.contains(t)) fail(number, QStringLiteral("second '%1=' line").arg(t));
            seen += t;
        }

        static const QString fieldTypes = QStringLiteral("ocbtm");
        if (fieldTypes.contains(t) && hasControl(value))
            fail(number, QStringLiteral("control character in a '%1=' line").arg(t));

        bool forLibrary = true;
        switch (type) {
        case 'o': {
            const auto parts = tokens(value);
            if (parts.size() != 6) fail(number, QStringLiteral("o= needs six fields"));
            // incrementVersion later counts up on this text, so a version that is not a number is
            // refused here. The session id is not checked.
            if (!isDigits(parts[2])) fail(number, QStringLiteral("o= session version is not a number"));
            break;
        }
        case 's':
            out.hasSessionName = true;
            break;
        case 'c': {
            const auto parts = tokens(value);
            if (parts.size() != 3) fail(number, QStringLiteral("c= needs three fields"));
            // The library splits the types on '/' too and would read a shifted line.
            if (parts[0].contains(u'/') || parts[1].contains(u'/'))
                fail(number, QStringLiteral("c= network or address type is malformed"));
            // The address may carry up to two numbers, as in "/127/3" for TTL 127 and three
            // addresses; a third slash makes four parts and fails.
            const auto address = parts[2].split(u'/');
            if (address[0].isEmpty() || address.size() > 3)
                fail(number, QStringLiteral("c= address is malformed"));
            for (qsizetype i = 1; i < address.size(); ++i)
                if (!isNumber(address[i])) fail(number, QStringLiteral("c= address is malformed"));
            break;
        }
        case 'b': {
            // A missing colon gives -1 and an empty type gives 0, so one comparison refuses both.
            // "AS:128" has its colon at 2 and passes; "AS:" fails because isNumber refuses an
            // empty string.
            const qsizetype colon = value.indexOf(u':');
            if (colon <= 0 || !isNumber(value.mid(colon + 1)))
                fail(number, QStringLiteral("b= is not <type>:<number>"));
            break;
        }
        case 't': {
            const auto parts = tokens(value);
            if (parts.size() != 2 || !isDigits(parts[0]) || !isDigits(parts[1]))
                fail(number, QStringLiteral("t= is not <start> <stop>"));
            // The two fields are copied because the views end with the input text. The empty list
            // collects the r= lines that follow.
            out.timings.push_back({parts[0].toString(), parts[1].toString(), {}});
            forLibrary = false;
            break;
        }
        case 'r':
            if (out.timings.empty()) fail(number, QStringLiteral("r= without t="));
            // A repeat line belongs to the latest t= before it, and toString writes it back under
            // that one.
            out.timings.back().repeats << value.toString();
            forLibrary = false;
            break;
        case 'z':
            out.timeZones = value.toString();
            forLibrary = false;
            break;
        case 'm': {
            if (!sessionSeen.contains(u'o')) fail(number, QStringLiteral("m= before o="));
            const auto parts = tokens(value);
            // Three fields are enough, so a section without formats passes. In "49170/2" the port
            // is limited to 65535 and the count only to 32 bits.
            if (parts.size() < 3) fail(number, QStringLiteral("m= needs media, port and protocol"));
            const auto port = parts[1].split(u'/');
            if (port.size() > 2 || !isNumber(port[0], 65535) || (port.size() == 2 && !isNumber(port[1])))
                fail(number, QStringLiteral("m= port is malformed"));
            inMedia = true;
            // Each section starts with nothing seen, so it may have its own i= and k=. sessionSeen
            // is left alone, because the o= test for later m= lines still reads it.
            mediaSeen.clear();
            ++out.mediaCount;
            break;
        }
        case 'a':
            // The library skips white space before the name, which would change the line.
            if (value.isEmpty() || value[0] == u':' || value[0] <= u' ')
                fail(number, QStringLiteral("a= without a name"));
            break;
        default:
            break;
        }
        if (forLibrary) {
            out.forLibrary += line;
            out.forLibrary += QLatin1String("\r\n");
        }
    }

    // Only an empty text or one made of blank lines gets here without a version, since any other
    // first line has either passed or thrown.
    if (!seenVersion) throw FormatError(QStringLiteral("Invalid SDP: empty text"));
    if (!sessionSeen.contains(u'o')) throw FormatError(QStringLiteral("Invalid SDP: no o= line"));
    return out;
}

// ---------------------------------------------------------------------------
// Second pass: GstSDPMessage to plain values

struct MessageDeleter {
    void operator()(GstSDPMessage* m) const { gst_sdp_message_free(m); }
};
using MessagePtr = std::unique_ptr<GstSDPMessage, MessageDeleter>;

// fromUtf8 turns a null pointer into a null QString, so a field the library left unset reads as
// empty, and toString leaves out an information or uri that is empty.
QString str(const gchar* s) {
    return QString::fromUtf8(s);
}

Connection toConnection(const GstSDPConnection& c) {
    // A count of 1 says no more than no count, and is written as none.
    return {str(c.nettype), str(c.addrtype), str(c.address), c.ttl, c.addr_number > 1 ? c.addr_number : 0};
}

Bandwidth toBandwidth(const GstSDPBandwidth& b) {
    return {str(b.bwtype), b.bandwidth};
}

std::optional<EncryptionKey> toKey(const GstSDPKey& k) {
    // A missing k= line can show as a key struct with no type rather than as a null pointer, so
    // the type decides whether there is a key.
    if (!k.type) return std::nullopt;
    return EncryptionKey{str(k.type), str(k.data)};
}

Attribute toAttribute(const GstSDPAttribute& a) {
    return {str(a.key), str(a.value)};
}

// Copies one section into values that own their text, so the result outlives the message. Repeated
// lines are appended in the order the library lists them.
Media toMedia(const GstSDPMedia* gm) {
    Media m;
    m.type = str(gst_sdp_media_get_media(gm));
    m.port = gst_sdp_media_get_port(gm);
    m.portCount = gst_sdp_media_get_num_ports(gm);
    m.protocol = str(gst_sdp_media_get_proto(gm));
    for (guint i = 0; i < gst_sdp_media_formats_len(gm); ++i) {
        const gchar* f = gst_sdp_media_get_format(gm, i);
        if (f && *f) // trailing blanks on the m= line give empty formats
            m.formats << str(f);
    }
    m.information = str(gst_sdp_media_get_information(gm));
    for (guint i = 0; i < gst_sdp_media_connections_len(gm); ++i)
        m.connections.push_back(toConnection(*gst_sdp_media_get_connection(gm, i)));
    for (guint i = 0; i < gst_sdp_media_bandwidths_len(gm); ++i)
        m.bandwidths.push_back(toBandwidth(*gst_sdp_media_get_bandwidth(gm, i)));
    if (const GstSDPKey* k = gst_sdp_media_get_key(gm)) m.key = toKey(*k);
    for (guint i = 0; i < gst_sdp_media_attributes_len(gm); ++i)
        m.attributes.insert(m.attributes.size(), toAttribute(*gst_sdp_media_get_attribute(gm, i)));
    return m;
}

// ---------------------------------------------------------------------------
// Writing

class Writer {
public:
    // The connection, bandwidth, key and attributes members also end here, so this check covers
    // them too. A line break inside a value would begin another SDP line, so the value is refused
    // before any of it is appended.
    void line(char type, const QString& value) {
        if (value.contains(u'\r') || value.contains(u'\n') || value.contains(QChar(0)))
            throw ArgumentError(
                QStringLiteral("SDP %1= value holds a line break or NUL").arg(QLatin1Char(type)));
        _text += QLatin1Char(type);
        _text += u'=';
        _text += value;
        _text += QLatin1String("\r\n");
    }
    void connection(const Connection& c) {
        QString address = c.address;
        // Only an IP4 address takes a TTL, and there a lone number after the address
        // reads as the TTL: a count goes behind one, even a TTL of 0. After any other
        // type the first number is the count.
        if (c.addrType == QLatin1String("IP4")) {
            // TTL 127 with count 3 gives "/127/3", and TTL 0 with count 2 gives "/0/2". TTL 0 with
            // a count of 0 or 1 adds nothing. For another address type, count 3 gives "/3" and the
            // TTL is not written.
            if (c.ttl > 0 || c.addressCount > 1) address += u'/' + QString::number(c.ttl);
        }
        if (c.addressCount > 1) address += u'/' + QString::number(c.addressCount);
        line('c', c.netType + u' ' + c.addrType + u' ' + address);
    }
    void bandwidth(const Bandwidth& b) { line('b', b.type + u':' + QString::number(b.value)); }
    void key(const EncryptionKey& k) { line('k', k.data.isEmpty() ? k.method : k.method + u':' + k.data); }
    // An empty value drops the colon, so a flag comes out as a=sendrecv and a pair as a=mid:0.
    void attributes(const Attributes& attributes) {
        for (const Attribute& a : attributes)
            line('a', a.value.isEmpty() ? a.key : a.key + u':' + a.value);
    }
    // Moves the text out, so this must be the last call on a Writer.
    QString take() { return std::move(_text); }

private:
    QString _text;
};

} // namespace

// ---------------------------------------------------------------------------
// Direction

QString directionName(Direction direction) {
    return kDirectionNames[int(direction)];
}

// The match is exact and case-sensitive. direction and setDirection also use it to tell whether an
// attribute is a direction line, since the name is then the whole key.
std::optional<Direction> directionFromName(QStringView name) {
    for (int i = 0; i < 4; ++i)
        if (name == kDirectionNames[i]) return Direction(i);
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Attributes

std::optional<QString> Attributes::value(const QString& key) const {
    // The first match wins. nullopt means the key is absent, while a flag such as rtcp-mux gives
    // an empty string, so callers can tell the two apart.
    const qsizetype i = indexOf(key);
    if (i < 0) return std::nullopt;
    return _items[std::size_t(i)].value;
}

QStringList Attributes::values(const QString& key) const {
    QStringList out;
    for (const Attribute& a : _items)
        if (a.key == key) out << a.value;
    return out;
}

std::optional<QString> Attributes::valueForFormat(const QString& key, const QString& format) const {
    for (const Attribute& a : _items) {
        if (a.key != key || !a.value.startsWith(format)) continue;
        // The format must be followed by a space or by the end of the value. Looking up "9" in "96
        // VP8/90000" leaves "6 VP8/90000" and moves on; looking up "96" returns "VP8/90000". A
        // value that is just the format returns an empty string, not nullopt.
        const QStringView rest = QStringView(a.value).mid(format.size());
        if (rest.isEmpty()) return QString();
        if (rest[0] == u' ') return rest.mid(1).toString();
    }
    return std::nullopt;
}

qsizetype Attributes::indexOf(const QString& key, qsizetype from) const {
    // A negative start counts as 0, and a start at or past the end finds nothing and returns -1.
    for (qsizetype i = std::max<qsizetype>(from, 0); i < size(); ++i)
        if (_items[std::size_t(i)].key == key) return i;
    return -1;
}

void Attributes::insert(qsizetype index, Attribute attribute) {
    // An index out of range is moved to the nearest end, so passing size() appends; parse and
    // toMedia build their lists that way.
    index = std::clamp<qsizetype>(index, 0, size());
    _items.insert(_items.begin() + index, std::move(attribute));
}

void Attributes::set(const QString& key, const QString& value) {
    const qsizetype first = indexOf(key);
    if (first < 0) {
        add(key, value);
        return;
    }
    _items[std::size_t(first)].value = value;
    // The first line keeps its place with the new value and later duplicates go. Counting down
    // means a removal shifts only items already visited.
    for (qsizetype i = size() - 1; i > first; --i)
        if (_items[std::size_t(i)].key == key) removeAt(i);
}

qsizetype Attributes::remove(const QString& key) {
    return removeIf([&](const Attribute& a) { return a.key == key; });
}

qsizetype Attributes::removeIf(const std::function<bool(const Attribute&)>& predicate) {
    return qsizetype(std::erase_if(_items, predicate));
}

std::optional<Direction> Attributes::direction() const {
    // The first direction line decides when a list holds more than one.
    for (const Attribute& a : _items)
        if (auto d = directionFromName(a.key)) return d;
    return std::nullopt;
}

void Attributes::setDirection(std::optional<Direction> direction) {
    // The place must be found before the removal, which takes out all direction lines. Setting
    // recvonly on mid, sendrecv, rtcp-mux, inactive finds place 1 and gives mid, recvonly,
    // rtcp-mux. Without an earlier direction the new one goes last; nullopt only removes.
    qsizetype first = -1;
    for (qsizetype i = 0; i < size() && first < 0; ++i)
        if (directionFromName(_items[std::size_t(i)].key)) first = i;
    removeIf([](const Attribute& a) { return directionFromName(a.key).has_value(); });
    if (!direction) return;
    // Items before the first direction line did not move, so `first` is still its place.
    insert(first < 0 ? size() : first, {directionName(*direction), {}});
}

// ---------------------------------------------------------------------------
// SessionDescription

SessionDescription SessionDescription::parse(const QString& text) {
    CheckedText checked = checkLines(text);

    const QByteArray utf8 = checked.forLibrary.toUtf8();
    GstSDPMessage* raw = nullptr;
    if (gst_sdp_message_new_from_text(utf8.constData(), &raw) != GST_SDP_OK || !raw)
        throw FormatError(QStringLiteral("Invalid SDP: not accepted by the SDP parser"));
    // From here the message is owned and is freed on each way out, including the throw that
    // follows.
    const MessagePtr msg(raw);
    // The library can drop a section without reporting an error. Offer and answer pair sections by
    // position, so a lost one would misalign those after it; a differing count is refused instead.
    if (int(gst_sdp_message_medias_len(msg.get())) != checked.mediaCount)
        throw FormatError(QStringLiteral("Invalid SDP: media sections could not be read"));

    SessionDescription sd;
    sd.version = str(gst_sdp_message_get_version(msg.get()));
    if (const GstSDPOrigin* o = gst_sdp_message_get_origin(msg.get()))
        sd.origin = {str(o->username), str(o->sess_id),  str(o->sess_version),
                     str(o->nettype),  str(o->addrtype), str(o->addr)};
    // Without an s= line, sessionName keeps the default it has in a new SessionDescription.
    if (checked.hasSessionName) sd.sessionName = str(gst_sdp_message_get_session_name(msg.get()));
    sd.information = str(gst_sdp_message_get_information(msg.get()));
    sd.uri = str(gst_sdp_message_get_uri(msg.get()));
    for (guint i = 0; i < gst_sdp_message_emails_len(msg.get()); ++i)
        sd.emails << str(gst_sdp_message_get_email(msg.get(), i));
    for (guint i = 0; i < gst_sdp_message_phones_len(msg.get()); ++i)
        sd.phones << str(gst_sdp_message_get_phone(msg.get(), i));
    // A connection struct without an address means there was no session-level c= line, so the
    // optional stays unset and toString writes none.
    if (const GstSDPConnection* c = gst_sdp_message_get_connection(msg.get()); c && c->address)
        sd.connection = toConnection(*c);
    for (guint i = 0; i < gst_sdp_message_bandwidths_len(msg.get()); ++i)
        sd.bandwidths.push_back(toBandwidth(*gst_sdp_message_get_bandwidth(msg.get(), i)));
    if (!checked.timings.empty()) // else the default "t=0 0" that is written anyway
        sd.timings = std::move(checked.timings);
    sd.timeZones = std::move(checked.timeZones);
    if (const GstSDPKey* k = gst_sdp_message_get_key(msg.get())) sd.key = toKey(*k);
    for (guint i = 0; i < gst_sdp_message_attributes_len(msg.get()); ++i)
        sd.attributes.insert(sd.attributes.size(), toAttribute(*gst_sdp_message_get_attribute(msg.get(), i)));
    for (guint i = 0; i < gst_sdp_message_medias_len(msg.get()); ++i)
        sd.media.push_back(toMedia(gst_sdp_message_get_media(msg.get(), i)));
    return sd;
}

// Text that is not SDP must keep surfacing as FormatError in the code below: any other exception
// leaving this noexcept function ends the program.
std::optional<SessionDescription> SessionDescription::tryParse(const QString& text) noexcept {
    try {
        return parse(text);
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

// Writes the lines in the fixed order SDP prescribes, whatever order they were read in, so a
// parsed text need not come back character for character. Throws ArgumentError if a value holds a
// line break or NUL.
QString SessionDescription::toString() const {
    Writer w;
    w.line('v', version);
    w.line('o', origin.username + u' ' + origin.sessionId + u' ' + origin.sessionVersion + u' ' +
                    origin.netType + u' ' + origin.addrType + u' ' + origin.address);
    w.line('s', sessionName);
    if (!information.isEmpty()) w.line('i', information);
    if (!uri.isEmpty()) w.line('u', uri);
    for (const QString& e : emails)
        w.line('e', e);
    for (const QString& p : phones)
        w.line('p', p);
    if (connection) w.connection(*connection);
    for (const Bandwidth& b : bandwidths)
        w.bandwidth(b);
    if (timings.empty()) w.line('t', QStringLiteral("0 0"));
    for (const Timing& t : timings) {
        w.line('t', t.start + u' ' + t.stop);
        for (const QString& r : t.repeats)
            w.line('r', r);
    }
    if (!timeZones.isEmpty()) w.line('z', timeZones);
    if (key) w.key(*key);
    w.attributes(attributes);

    for (const Media& m : media) {
        QString mline = m.type + u' ' + QString::number(m.port);
        // A count of 0 stands for none: port 49170 is written alone, and with count 2 as 49170/2.
        if (m.portCount > 0) mline += u'/' + QString::number(m.portCount);
        mline += u' ' + m.protocol;
        for (const QString& f : m.formats)
            mline += u' ' + f;
        w.line('m', mline);
        if (!m.information.isEmpty()) w.line('i', m.information);
        for (const Connection& c : m.connections)
            w.connection(c);
        for (const Bandwidth& b : m.bandwidths)
            w.bandwidth(b);
        if (m.key) w.key(*m.key);
        w.attributes(m.attributes);
    }
    return w.take();
}

// The section's own direction wins, then the session's, then sendrecv. A section without one under
// a session-level sendonly is therefore sendonly.
Direction SessionDescription::effectiveDirection(const Media& section) const {
    return section.direction().value_or(direction().value_or(Direction::SendRecv));
}

// Adds one on the decimal text itself, so a version longer than any integer type cannot overflow.
// An empty version throws like any other that is not a number.
void SessionDescription::incrementVersion() {
    if (!isDigits(origin.sessionVersion))
        throw FormatError(QStringLiteral("SDP session version is not a number"));
    QString v = origin.sessionVersion;
    qsizetype i = v.size() - 1;
    // Trailing nines become zeros and the digit before them goes up: "199" turns into "200". If
    // the digits were all nines, i ends at -1 and a 1 is put in front, so "999" becomes "1000".
    for (; i >= 0 && v[i] == u'9'; --i)
        v[i] = u'0';
    if (i < 0)
        v.prepend(u'1');
    else
        v[i] = QChar(v[i].unicode() + 1);
    origin.sessionVersion = v;
}

// The predicate runs twice on the sections, first to collect the mids and then to erase, so it
// must give the same answer both times and have no side effects.
qsizetype SessionDescription::removeMedia(const std::function<bool(const Media&)>& predicate) {
    QStringList goneMids;
    for (const Media& m : media)
        if (predicate(m) && !m.mid().isEmpty()) goneMids << m.mid();
    const qsizetype removed = qsizetype(std::erase_if(media, predicate));
    if (goneMids.isEmpty()) return removed;

    const QString group = QStringLiteral("group");
    // Group lines must not name a section that is gone. Removing mid 1 turns "BUNDLE 0 1 2" into
    // "BUNDLE 0 2", and a group that loses its last mid is removed whole. Going backwards keeps
    // the remaining indexes valid after a removal.
    for (qsizetype i = attributes.size() - 1; i >= 0; --i) {
        Attribute& a = attributes[i];
        if (a.key != group) continue;
        QStringList parts = a.value.split(u' ', Qt::SkipEmptyParts);
        if (parts.isEmpty()) continue;
        const QString semantics = parts.takeFirst();
        const qsizetype before = parts.size();
        parts.removeIf([&](const QString& mid) { return goneMids.contains(mid); });
        if (parts.size() == before) continue; // untouched groups keep their text as written
        if (parts.isEmpty())
            attributes.removeAt(i);
        else
            a.value = semantics + u' ' + parts.join(u' ');
    }
    return removed;
}

} // namespace calvoro::sip::sdp

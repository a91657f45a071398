#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

// Session descriptions (SDP, RFC 4566 / 8866) as plain values. Parsing goes through
// GStreamer's SDP library inside sdp.cpp; nothing of GLib or GStreamer shows here, so
// any layer may include this header.
//
// Typical use:
//   auto sdp = SessionDescription::tryParse(body);          // nullopt: not an SDP
//   for (auto& m : sdp->media)
//       if (m.type == u"audio" && sdp->effectiveDirection(m) == Direction::SendRecv)
//           m.setDirection(Direction::SendOnly);
//   QString wire = sdp->toString();                          // CRLF line ends
namespace calvoro::sip::sdp {

// The media direction attributes (RFC 3264). A section without one inherits the
// session-level attribute, and without that it is sendrecv.
enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };

// "sendrecv", "sendonly", "recvonly" or "inactive".
QString directionName(Direction direction);
// The direction an attribute name stands for; nullopt for any other name. Attribute
// names are case-sensitive, so "SendOnly" is not a direction.
std::optional<Direction> directionFromName(QStringView name);

// One "a=" line: "a=rtpmap:111 opus/48000/2" has key "rtpmap" and value
// "111 opus/48000/2"; a property attribute such as "a=rtcp-mux" has an empty value.
// The value is kept byte for byte, leading blanks included ("a=msid-semantic: WMS").
struct Attribute {
    QString key;
    QString value;

    bool operator==(const Attribute&) const = default;
};

// The "a=" lines of the session or of one media section, in their order.
class Attributes {
public:
    using const_iterator = std::vector<Attribute>::const_iterator;
    using iterator = std::vector<Attribute>::iterator;

    Attributes() = default;
    Attributes(std::initializer_list<Attribute> items) : _items(items) {}

    bool contains(const QString& key) const { return indexOf(key) >= 0; }
    // The value of the first attribute with this key; nullopt when there is none
    // (a property attribute gives an empty text).
    std::optional<QString> value(const QString& key) const;
    // The values of every attribute with this key, in order ("candidate", "ssrc").
    QStringList values(const QString& key) const;
    // For the per-format attributes ("rtpmap", "fmtp", "rtcp-fb"): the rest of the
    // first "<key>:<format> <rest>" value; valueForFormat("rtpmap", "111") gives
    // "opus/48000/2".
    std::optional<QString> valueForFormat(const QString& key, const QString& format) const;
    // Index of the first attribute with this key at or after `from`; -1 when none.
    qsizetype indexOf(const QString& key, qsizetype from = 0) const;

    void add(const QString& key, const QString& value = {}) { _items.push_back({key, value}); }
    // Inserts before `index` (clamped to [0, size()]).
    void insert(qsizetype index, Attribute attribute);
    // Gives `key` this one value: the first attribute with the key is changed in
    // place, later ones are removed; without one the attribute is appended.
    void set(const QString& key, const QString& value = {});
    // Removes every attribute with this key; returns how many went.
    qsizetype remove(const QString& key);
    qsizetype removeIf(const std::function<bool(const Attribute&)>& predicate);
    void removeAt(qsizetype index) { _items.erase(_items.begin() + index); }

    qsizetype size() const { return qsizetype(_items.size()); }
    bool isEmpty() const { return _items.empty(); }
    const Attribute& operator[](qsizetype i) const { return _items[std::size_t(i)]; }
    Attribute& operator[](qsizetype i) { return _items[std::size_t(i)]; }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }
    iterator begin() { return _items.begin(); }
    iterator end() { return _items.end(); }

    // The direction attribute among these lines (the first, should there be several);
    // setDirection replaces all of them with one (in place of the first) or, with
    // nullopt, removes them.
    std::optional<Direction> direction() const;
    void setDirection(std::optional<Direction> direction);

    bool operator==(const Attributes&) const = default;

private:
    std::vector<Attribute> _items;
};

// "o=<username> <sess-id> <sess-version> <nettype> <addrtype> <address>".
struct Origin {
    QString username = QStringLiteral("-");
    QString sessionId = QStringLiteral("0");
    // Decimal digits, kept as text: offers from browsers use 64-bit values and the
    // text is what goes back on the wire.
    QString sessionVersion = QStringLiteral("0");
    QString netType = QStringLiteral("IN");
    QString addrType = QStringLiteral("IP4");
    QString address = QStringLiteral("0.0.0.0");

    bool operator==(const Origin&) const = default;
};

// "c=<nettype> <addrtype> <address>[/<ttl>][/<count>]". IPv4 multicast carries a TTL
// before the count; IPv6 has only the count.
struct Connection {
    QString netType = QStringLiteral("IN");
    QString addrType = QStringLiteral("IP4");
    QString address;
    uint ttl = 0;          // 0: not given
    uint addressCount = 0; // 0: not given (a parsed count of 1 reads as 0)

    bool operator==(const Connection&) const = default;
};

// "b=<type>:<kbps>", such as "b=AS:64".
struct Bandwidth {
    QString type;
    uint value = 0;

    bool operator==(const Bandwidth&) const = default;
};

// "t=<start> <stop>" with its "r=" lines (kept as written).
struct Timing {
    QString start = QStringLiteral("0");
    QString stop = QStringLiteral("0");
    QStringList repeats;

    bool operator==(const Timing&) const = default;
};

// "k=<method>[:<data>]".
struct EncryptionKey {
    QString method;
    QString data;

    bool operator==(const EncryptionKey&) const = default;
};

// One "m=" section with the lines that follow it.
struct Media {
    QString type; // "audio", "video", "text", "application", ...
    uint port = 0;
    uint portCount = 0;  // the "/<n>" after the port; 0: not given
    QString protocol;    // "RTP/AVP", "UDP/TLS/RTP/SAVPF", ...
    QStringList formats; // payload types for RTP ("111", "101"), else as written
    QString information; // "i=", empty when absent
    std::vector<Connection> connections;
    std::vector<Bandwidth> bandwidths;
    std::optional<EncryptionKey> key;
    Attributes attributes;

    // This section's own direction attribute, without the session-level fallback
    // (see SessionDescription::effectiveDirection for that).
    std::optional<Direction> direction() const { return attributes.direction(); }
    void setDirection(std::optional<Direction> direction) { attributes.setDirection(direction); }
    // The "a=mid:" value; empty when the section has none.
    QString mid() const { return attributes.value(QStringLiteral("mid")).value_or(QString()); }

    bool operator==(const Media&) const = default;
};

// A whole session description. Fields left empty are not written, except those the
// format requires ("v=", "o=", "s=", "t=").
struct SessionDescription {
    QString version = QStringLiteral("0");
    Origin origin;
    QString sessionName = QStringLiteral("-");
    QString information; // "i="
    QString uri;         // "u="
    QStringList emails;  // "e="
    QStringList phones;  // "p="
    std::optional<Connection> connection;
    std::vector<Bandwidth> bandwidths;
    std::vector<Timing> timings{Timing{}}; // a text without "t=" reads as "t=0 0"
    QString timeZones;                     // the "z=" value as written, empty when absent
    std::optional<EncryptionKey> key;
    Attributes attributes;
    std::vector<Media> media;

    // Parses an SDP text, with CRLF or bare LF line ends (blank lines are skipped).
    // Throws FormatError for a text that is not a session description: empty, not
    // starting with "v=0", a line that is not "<letter>=<value>", an unknown or
    // misplaced line type, a repeated single line ("o=", "s=", ...), a missing or
    // malformed "o=" line (six fields, a numeric version), a malformed "m=", "c=",
    // "b=", "t=" or "r=" line, control characters in a line with fields, an "a="
    // without a name, NUL or a lone CR. The message names the line number but never
    // quotes the text (it can carry ICE credentials).
    static SessionDescription parse(const QString& text);
    // As parse, but nullopt instead of an exception.
    static std::optional<SessionDescription> tryParse(const QString& text) noexcept;

    // The SDP text, every line ending with CRLF, in the order the format fixes.
    // Throws ArgumentError when a field holds CR, LF or NUL, which would let a value
    // write lines of its own.
    QString toString() const;

    // The session-level direction attribute (see Attributes::direction).
    std::optional<Direction> direction() const { return attributes.direction(); }
    void setDirection(std::optional<Direction> direction) { attributes.setDirection(direction); }
    // The direction that holds for a section: its own, else the session's, else sendrecv.
    Direction effectiveDirection(const Media& section) const;

    // Adds one to origin.sessionVersion, as every changed offer in a dialog needs
    // (RFC 3264 section 8), without the 64-bit limit. Throws FormatError when the
    // version is not decimal digits (possible only for a value set by hand).
    void incrementVersion();

    // Removes the sections that match, and their "mid" values from the session's
    // "a=group:" lines, so a BUNDLE group never names a section that is gone (a group
    // left empty is removed). Returns how many sections went.
    qsizetype removeMedia(const std::function<bool(const Media&)>& predicate);

    bool operator==(const SessionDescription&) const = default;
};

} // namespace calvoro::sip::sdp

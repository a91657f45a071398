/*
 * Reads and edits parsed session descriptions in place: directions, candidates, audio codecs and
 * fingerprints. The functions keep no state between calls. Codec and fingerprint lookups work on
 * the first audio section, setAudioDirection on every audio section, and the candidate functions
 * on sections of any type. Order matters for candidates: setDefaultCandidate picks from the lines
 * already in a section, so it belongs after addCandidates. What cannot be found or read comes back
 * as nullopt, -1 or an empty value.
 */
#include "platform/webrtc/sdp_rewrite.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace calvoro::platform::sdprewrite {

namespace {

const QString kAudio = QStringLiteral("audio");
const QString kCandidate = QStringLiteral("candidate");
const QString kEndOfCandidates = QStringLiteral("end-of-candidates");

// Gives the name in upper case, so an rtpmap of "opus/48000/2" yields "OPUS". A format other than
// 0 and 8 without an rtpmap yields an empty string, which matches no codec.
QString codecOfFormat(const sip::sdp::Media& media, const QString& format) {
    if (auto rtpmap = media.attributes.valueForFormat(QStringLiteral("rtpmap"), format))
        return rtpmap->section(QLatin1Char('/'), 0, 0).trimmed().toUpper();
    // Static payload types may come without an rtpmap line.
    if (format == QLatin1String("0")) return QStringLiteral("PCMU");
    if (format == QLatin1String("8")) return QStringLiteral("PCMA");
    return {};
}

// The clock rate of a format's rtpmap; that of the static types without one; -1 when
// it does not say.
int clockRateOfFormat(const sip::sdp::Media& media, const QString& format) {
    if (auto rtpmap = media.attributes.valueForFormat(QStringLiteral("rtpmap"), format)) {
        bool ok = false;
        // "opus/48000/2" gives 48000. Without a slash the section is empty, the conversion fails
        // and the result is -1, which chooseAudioFormat accepts as an unstated rate.
        const int rate = rtpmap->section(QLatin1Char('/'), 1, 1).trimmed().toInt(&ok);
        return ok ? rate : -1;
    }
    if (format == QLatin1String("0") || format == QLatin1String("8")) return 8000;
    return -1;
}

} // namespace

bool sends(Direction d) {
    return d == Direction::SendRecv || d == Direction::SendOnly;
}
bool receives(Direction d) {
    return d == Direction::SendRecv || d == Direction::RecvOnly;
}

namespace {
Direction make(bool send, bool receive) {
    if (send && receive) return Direction::SendRecv;
    if (send) return Direction::SendOnly;
    if (receive) return Direction::RecvOnly;
    return Direction::Inactive;
}
} // namespace

// Replaces one half and keeps the other: SendRecv with send = false becomes RecvOnly.
Direction withSend(Direction d, bool send) {
    return make(send, receives(d));
}
Direction withReceive(Direction d, bool receive) {
    return make(sends(d), receive);
}

// Each side's sending needs the other side's receiving, so the halves are crossed. Offered
// SendOnly and wanted SendRecv give RecvOnly: they do not receive, so we do not send.
Direction answerDirection(Direction offered, Direction wanted) {
    return make(sends(wanted) && receives(offered), receives(wanted) && sends(offered));
}

int firstAudioSection(const SessionDescription& sdp) {
    for (std::size_t i = 0; i < sdp.media.size(); ++i)
        if (sdp.media[i].type == kAudio) return int(i);
    return -1;
}

std::optional<Direction> audioDirection(const SessionDescription& sdp) {
    const int index = firstAudioSection(sdp);
    if (index < 0) return std::nullopt;
    return sdp.effectiveDirection(sdp.media[std::size_t(index)]);
}

// Without an audio section nothing changes, and a session-level direction stays too.
void setAudioDirection(SessionDescription& sdp, Direction direction) {
    bool any = false;
    for (auto& m : sdp.media)
        if (m.type == kAudio) {
            m.setDirection(direction);
            any = true;
        }
    // A session-level direction would otherwise still speak for other sections.
    if (any && sdp.direction()) sdp.setDirection(std::nullopt);
}

// Afterwards addCandidates can fill the sections anew, as it skips those that still hold a
// candidate.
void stripCandidates(SessionDescription& sdp) {
    for (auto& m : sdp.media) {
        m.attributes.remove(kCandidate);
        m.attributes.remove(kEndOfCandidates);
    }
}

// Sections with port 0 and sections that already hold candidates are passed over, so a repeated
// call adds no duplicates to a filled section.
void addCandidates(SessionDescription& sdp, const std::vector<LocalCandidate>& candidates,
                   bool gatheringComplete) {
    for (std::size_t i = 0; i < sdp.media.size(); ++i) {
        auto& m = sdp.media[i];
        if (m.port == 0 || m.attributes.contains(kCandidate)) continue;
        auto valuesFor = [&](int index) {
            QStringList out;
            for (const auto& c : candidates)
                if (c.mlineIndex == index) {
                    QString value = c.candidate;
                    // The prefix is 10 characters long and is already supplied by the attribute's
                    // key. A value that is empty after the cut is not a candidate and is dropped.
                    if (value.startsWith(QLatin1String("candidate:"))) value = value.mid(10);
                    if (!value.isEmpty() && !out.contains(value)) out.push_back(value);
                }
            return out;
        };
        QStringList values = valuesFor(int(i));
        // A section with no candidates of its own takes those of section 0. With candidates for
        // index 0 only, sections 0 and 1 both get the same list.
        if (values.isEmpty() && i > 0) values = valuesFor(0);
        for (const auto& v : values)
            m.attributes.add(kCandidate, v);
        // A section that got no candidates is not marked as ended, even when gathering is
        // complete.
        if (gatheringComplete && !values.isEmpty() && !m.attributes.contains(kEndOfCandidates))
            m.attributes.add(kEndOfCandidates);
    }
}

// Gives each section the address and port of its first usable candidate, for peers that read only
// those. List order decides, not the priority field. If none is usable, the port and connections
// stay as they were.
void setDefaultCandidate(SessionDescription& sdp) {
    for (auto& m : sdp.media) {
        if (m.port == 0) continue;
        for (const QString& value : m.attributes.values(kCandidate)) {
            // "<foundation> <component> <transport> <priority> <address> <port> typ <type> ..."
            const QStringList f = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // The size check covers all indexes used below. Only component 1 over UDP counts;
            // compare returns non-zero on a mismatch, so a true result skips the line.
            if (f.size() < 8 || f[1] != QLatin1String("1") ||
                f[2].compare(QLatin1String("UDP"), Qt::CaseInsensitive))
                continue;
            bool ok = false;
            const uint port = f[5].toUInt(&ok);
            // Port 0 would mark the section as rejected. A ".local" name is an mDNS name that
            // peers outside the local network cannot resolve.
            if (!ok || port == 0 || port > 65535 || f[4].contains(QLatin1Char(' ')) ||
                f[4].endsWith(QLatin1String(".local")))
                continue;
            m.port = port;
            sip::sdp::Connection c;
            // A colon appears in IPv6 addresses but not in IPv4 ones.
            c.addrType = f[4].contains(QLatin1Char(':')) ? QStringLiteral("IP6") : QStringLiteral("IP4");
            c.address = f[4];
            m.connections = {c};
            break;
        }
    }
}

// Opus wins wherever it stands in the list; G.711 is only remembered until the loop ends. Formats
// 0, 8 and 111 with 111 mapped to Opus give Opus, and without 111 they give PCMU. An empty
// `allowed` permits every codec.
std::optional<AudioFormat> chooseAudioFormat(const SessionDescription& sdp, const QStringList& allowed) {
    const int index = firstAudioSection(sdp);
    if (index < 0) return std::nullopt;
    const auto& media = sdp.media[std::size_t(index)];
    auto isAllowed = [&](const QString& codec) {
        return allowed.isEmpty() || allowed.contains(codec, Qt::CaseInsensitive);
    };
    std::optional<AudioFormat> g711;
    for (const auto& format : media.formats) {
        bool numeric = false;
        const int payloadType = format.toInt(&numeric);
        // RTP payload types have 7 bits, so 127 is the highest.
        if (!numeric || payloadType < 0 || payloadType > 127) continue;
        const QString codec = codecOfFormat(media, format);
        // Our encoders run at these rates only: Opus at 48 kHz, G.711 at 8 kHz.
        const int rate = clockRateOfFormat(media, format);
        if (codec == QLatin1String("OPUS") && (rate < 0 || rate == 48000) &&
            isAllowed(QStringLiteral("opus")))
            return AudioFormat{QStringLiteral("opus"), payloadType};
        // Only the first match is kept, so the order in the description decides between PCMU and
        // PCMA.
        if ((codec == QLatin1String("PCMU") || codec == QLatin1String("PCMA")) && !g711 &&
            (rate < 0 || rate == 8000) && isAllowed(codec))
            g711 = AudioFormat{codec, payloadType};
    }
    return g711;
}

QString chooseAudioCodec(const SessionDescription& offer, const QStringList& allowed) {
    const auto format = chooseAudioFormat(offer, allowed);
    return format ? format->codec : QString();
}

// 0 and 8 are the static RTP types, and 111 lies in the dynamic range. The comparison is
// case-sensitive and expects the spelling that offeredCodecs returns.
int defaultPayloadType(const QString& codec) {
    if (codec == QLatin1String("PCMU")) return 0;
    if (codec == QLatin1String("PCMA")) return 8;
    return 111;
}

// Keeps the caller's order but uses the known spelling, and drops unknown names and repeats:
// "pcma", "OPUS", "PCMA" become "PCMA", "opus".
QStringList offeredCodecs(const QStringList& sendCodecs) {
    const QStringList known{QStringLiteral("opus"), QStringLiteral("PCMU"), QStringLiteral("PCMA")};
    if (sendCodecs.isEmpty()) return known;
    QStringList out;
    for (const auto& wanted : sendCodecs)
        for (const auto& codec : known)
            if (codec.compare(wanted, Qt::CaseInsensitive) == 0 && !out.contains(codec)) out.push_back(codec);
    return out;
}

void addAudioCodecs(SessionDescription& sdp, const QStringList& codecs) {
    const int index = firstAudioSection(sdp);
    if (index < 0) return;
    auto& media = sdp.media[std::size_t(index)];
    // Reads the live format list, so a codec added earlier in the loop below counts as carried and
    // a repeated name adds nothing.
    auto carries = [&](const QString& codec) {
        for (const auto& format : media.formats)
            if (codecOfFormat(media, format).compare(codec, Qt::CaseInsensitive) == 0) return true;
        return false;
    };
    // The new rtpmap lines go after the section's last format attribute, so each
    // codec's lines stay together as webrtcbin and browsers write them.
    qsizetype at = -1;
    for (qsizetype i = 0; i < media.attributes.size(); ++i) {
        const QString& key = media.attributes[i].key;
        if (key == QLatin1String("rtpmap") || key == QLatin1String("fmtp") || key == QLatin1String("rtcp-fb"))
            at = i + 1;
    }
    // With no format attributes present, the new lines go at the end of the section.
    if (at < 0) at = media.attributes.size();
    for (const auto& codec : codecs) {
        if (carries(codec)) continue;
        int payloadType = defaultPayloadType(codec);
        // When the usual number is taken, the first free one from 96 to 127 is used: with 111 and
        // 96 taken, 97. If all are taken, the type stays -1 and the codec is left out.
        if (media.formats.contains(QString::number(payloadType))) {
            payloadType = -1;
            for (int free = 96; free < 128 && payloadType < 0; ++free)
                if (!media.formats.contains(QString::number(free))) payloadType = free;
        }
        if (payloadType < 0) continue;
        const QString pt = QString::number(payloadType);
        media.formats.push_back(pt);
        const bool opus = codec.compare(QLatin1String("opus"), Qt::CaseInsensitive) == 0;
        // Each insert moves `at` on by one, so the fmtp line follows its own rtpmap and the next
        // codec follows both.
        media.attributes.insert(at++, {QStringLiteral("rtpmap"),
                                       pt + (opus ? QStringLiteral(" OPUS/48000/2")
                                                  : QLatin1Char(' ') + codec + QStringLiteral("/8000"))});
        if (opus)
            media.attributes.insert(
                at++, {QStringLiteral("fmtp"), pt + QStringLiteral(" minptime=10;useinbandfec=1")});
    }
}

// Removes the "sprop-" parameters, which describe what a sender will send, and keeps the rest:
// "111 minptime=10; sprop-stereo=1" becomes "111 minptime=10".
void stripSenderParameters(SessionDescription& sdp) {
    const int index = firstAudioSection(sdp);
    if (index < 0) return;
    auto& attributes = sdp.media[std::size_t(index)].attributes;
    // Runs backwards because removeAt shifts the entries behind it, which have been handled by
    // then.
    for (qsizetype i = attributes.size() - 1; i >= 0; --i) {
        auto& attribute = attributes[i];
        if (attribute.key != QLatin1String("fmtp")) continue;
        const qsizetype space = attribute.value.indexOf(QLatin1Char(' '));
        if (space < 0) continue;
        QStringList kept;
        for (const QString& parameter :
             attribute.value.mid(space + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!parameter.trimmed().startsWith(QLatin1String("sprop-"), Qt::CaseInsensitive))
                kept.push_back(parameter.trimmed());
        // A line left without parameters is removed whole, not kept as a bare format number.
        if (kept.isEmpty())
            attributes.removeAt(i);
        else
            attribute.value = attribute.value.left(space + 1) + kept.join(QLatin1Char(';'));
    }
}

// Expects exactly a hash name and colon-separated hex pairs: "SHA-256 AB:CD" gives "sha-256" and
// the two bytes AB and CD.
std::optional<Fingerprint> parseFingerprint(const QString& value) {
    const QStringList parts = value.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2) return std::nullopt;
    // fromHex skips characters that are not hex digits, so malformed text has to be refused before
    // it.
    static const QRegularExpression hexPairs(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2})*$"));
    if (!hexPairs.match(parts[1]).hasMatch()) return std::nullopt;
    Fingerprint f;
    f.hashFunction = parts[0].toLower();
    f.digest = QByteArray::fromHex(parts[1].toLatin1().replace(':', ""));
    return f;
}

// A fingerprint in the audio section takes precedence over the session's. If that value is
// malformed the result is nullopt, with no second try at session level.
std::optional<Fingerprint> remoteFingerprint(const SessionDescription& sdp) {
    const QString key = QStringLiteral("fingerprint");
    const int index = firstAudioSection(sdp);
    std::optional<QString> value;
    if (index >= 0) value = sdp.media[std::size_t(index)].attributes.value(key);
    if (!value) value = sdp.attributes.value(key);
    if (!value) return std::nullopt;
    return parseFingerprint(*value);
}

// Hashes the decoded bytes of the first certificate block in the text, not the PEM text itself, so
// the result has the same form as Fingerprint::digest.
std::optional<QByteArray> certificateDigest(const QString& pem, const QString& hashFunction) {
    static const QRegularExpression block(
        QStringLiteral("-----BEGIN CERTIFICATE-----([A-Za-z0-9+/=\\s]+)-----END CERTIFICATE-----"));
    const auto match = block.match(pem);
    if (!match.hasMatch()) return std::nullopt;
    QByteArray base64 = match.captured(1).toLatin1();
    // The strict decoding below fails on any character outside base64, so the line breaks of the
    // PEM must go first.
    base64.replace(' ', "").replace('\n', "").replace('\r', "").replace('\t', "");
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
    const QString name = hashFunction.toLower();
    std::optional<QCryptographicHash::Algorithm> algorithm;
    if (name == QLatin1String("sha-1"))
        algorithm = QCryptographicHash::Sha1;
    else if (name == QLatin1String("sha-224"))
        algorithm = QCryptographicHash::Sha224;
    else if (name == QLatin1String("sha-256"))
        algorithm = QCryptographicHash::Sha256;
    else if (name == QLatin1String("sha-384"))
        algorithm = QCryptographicHash::Sha384;
    else if (name == QLatin1String("sha-512"))
        algorithm = QCryptographicHash::Sha512;
    else if (name == QLatin1String("md5"))
        algorithm = QCryptographicHash::Md5;
    // An unknown hash name gives nullopt, which a caller can tell apart from a digest that
    // differs.
    if (!algorithm) return std::nullopt;
    return QCryptographicHash::hash(decoded.decoded, *algorithm);
}

} // namespace calvoro::platform::sdprewrite

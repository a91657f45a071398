#pragma once

#include "sip/sdp/sdp.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The SDP rewrites that webrtcbin 1.22 needs so that the session above sees browser
// behaviour: webrtcbin only ever sees sendrecv audio (it cannot change a direction
// once negotiated), later descriptions get back the candidates gathered at the start,
// and the codec of the send branch is picked from the remote offer.
namespace calvoro::platform::sdprewrite {

using sip::sdp::Direction;
using sip::sdp::SessionDescription;

bool sends(Direction direction);
bool receives(Direction direction);
Direction withSend(Direction direction, bool send);
Direction withReceive(Direction direction, bool receive);
// The direction of an answer to `offered` by a side that wants `wanted` (RFC 3264:
// we may send only what the offerer receives, and receive only what it sends).
Direction answerDirection(Direction offered, Direction wanted);

// Index of the first audio section; -1 when there is none.
int firstAudioSection(const SessionDescription& sdp);
// The effective direction of the first audio section; nullopt without one.
std::optional<Direction> audioDirection(const SessionDescription& sdp);
// Writes `direction` on every audio section.
void setAudioDirection(SessionDescription& sdp, Direction direction);

// Removes "a=candidate" and "a=end-of-candidates" from every section.
void stripCandidates(SessionDescription& sdp);

// A local ICE candidate as webrtcbin reports it ("candidate:..." and its m-line).
struct LocalCandidate {
    int mlineIndex = 0;
    QString candidate; // with or without the "candidate:" prefix
};
// Gives every section that has no "a=candidate" line the candidates of its m-line
// (with bundle, those of the first m-line when its own has none), and
// "a=end-of-candidates" when gathering is complete.
void addCandidates(SessionDescription& sdp, const std::vector<LocalCandidate>& candidates,
                   bool gatheringComplete);

// Puts the default candidate (the first UDP candidate of component 1) into each
// section's "m=" port and "c=" line, as browsers do in a gathered description, for
// SIP peers that look there rather than at the candidates. Sections without such a
// candidate keep port 9 and 0.0.0.0.
void setDefaultCandidate(SessionDescription& sdp);

// The send codec for an answer to this offer: "opus" when the first audio section
// offers Opus, else "PCMU" or "PCMA", whichever it lists first (static payload types
// 0 and 8 count without an rtpmap); empty when it offers none of them. `allowed`
// restricts the choice (empty: all three).
QString chooseAudioCodec(const SessionDescription& offer, const QStringList& allowed = {});

// A codec of the first audio section and the payload type it sits at there.
struct AudioFormat {
    QString codec; // "opus", "PCMU", "PCMA"
    int payloadType = -1;
    bool operator==(const AudioFormat&) const = default;
};
// The codec chooseAudioCodec picks, with the payload type the description gives it
// (the answer sends at the offer's numbers, whatever they are).
std::optional<AudioFormat> chooseAudioFormat(const SessionDescription& sdp, const QStringList& allowed = {});
// The payload type a codec gets in our own offers: 111 for Opus, 0 and 8 for G.711.
int defaultPayloadType(const QString& codec);
// The codecs our offers carry, in order: those of `sendCodecs` we have (canonical
// names), or Opus, PCMU and PCMA when it is empty.
QStringList offeredCodecs(const QStringList& sendCodecs);
// Appends to the first audio section every codec of `codecs` it does not carry yet,
// in that order, each at its default payload type (or a free dynamic one) with its
// "a=rtpmap" line.
void addAudioCodecs(SessionDescription& sdp, const QStringList& codecs);

// Removes the "sprop-" parameters from the "a=fmtp" lines of the first audio section
// (an "a=fmtp" left without parameters goes). They describe what the far end sends;
// webrtcbin reads them as caps that our send branch must share, and a phone's
// "sprop-stereo=1" against our mono Opus left the line without a sending transceiver.
void stripSenderParameters(SessionDescription& sdp);

// The DTLS fingerprint that governs the first audio section (its own
// "a=fingerprint", else the session's): the hash function name in lower case and
// the digest bytes.
struct Fingerprint {
    QString hashFunction;
    QByteArray digest;
};
std::optional<Fingerprint> parseFingerprint(const QString& value);
std::optional<Fingerprint> remoteFingerprint(const SessionDescription& sdp);

// The digest of a PEM certificate's DER bytes with the named hash function
// ("sha-256", "sha-1", ...); nullopt for a hash function or PEM text it cannot read.
std::optional<QByteArray> certificateDigest(const QString& pem, const QString& hashFunction);

} // namespace calvoro::platform::sdprewrite

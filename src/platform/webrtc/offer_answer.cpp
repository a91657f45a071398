/*
 * Carries descriptions between the session and webrtcbin, which answers through promises on its
 * own threads. Each request waits until the send pad has caps for the current codec and payload
 * type where webrtcbin needs them, emits the signal, and comes back to the main thread through
 * postToMain, where the connection's fields are changed. webrtcbin is always told "sendrecv"; the
 * real directions are kept in fields and written back into the text the session reads. For an
 * incoming call the order is setRemoteDescription, createAnswer, setLocalDescription; for an
 * outgoing one createOffer, setLocalDescription, setRemoteDescription.
 */
#include "platform/webrtc/gst_peer_connection.h"

#include "base/log.h"
#include "platform/webrtc/gst_rtp_transceiver.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/media_probes.h"
#include "platform/webrtc/webrtc_states.h"

#include <QTimer>

#include <functional>
#include <utility>

#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

// The offer and answer flow: descriptions made by webrtcbin, rewritten to what the
// session sees (directions, candidates), and the local candidates as they come.
namespace calvoro::platform {

using gstutil::postToMain;
using sip::MediaError;
using sip::sdp::Direction;
using sip::sdp::SessionDescription;

namespace {

// GLib allocates the text for the caller, so it is copied into a QString and then freed with
// g_free.
QString sdpText(const GstSDPMessage* message) {
    gchar* text = gst_sdp_message_as_text(message);
    QString out = QString::fromUtf8(text);
    g_free(text);
    return out;
}

// Reading the property hands over a copy of the description that has to be freed here. Nothing is
// returned while webrtcbin has no such description.
std::optional<QString> descriptionText(GstElement* webrtc, const char* property) {
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(webrtc, property, &description, nullptr);
    if (!description) return std::nullopt;
    QString text = sdpText(description->sdp);
    gst_webrtc_session_description_free(description);
    return text;
}

// What one create-offer or create-answer needs once webrtcbin replies. It lives on the heap, owned
// by the promise and deleted by its destroy notify. The owner is weak, so a pending promise does
// not keep a closed connection alive. `done` gets either the SDP or, without one, the reason as
// text.
struct DescriptionRequest {
    std::weak_ptr<GstPeerConnection> owner;
    bool offer = true;
    std::function<void(GstPeerConnection&, const std::optional<QString>&, const QString&)> done;
};

struct VoidRequest {
    std::weak_ptr<GstPeerConnection> owner;
    std::function<void(GstPeerConnection&, const QString&)> done; // error text, empty on success
};

// An empty result means success, so each failure must give some text, even one whose error field
// holds no GError. It is called from a promise's change function, when the promise is already
// settled, so the wait returns at once. An interrupted or expired promise counts as "no reply".
QString promiseError(GstPromise* promise) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return QStringLiteral("no reply");
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (!reply || !gst_structure_has_field(reply, "error")) return {};
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    g_clear_error(&error);
    return text;
}

// For the signals that reply with nothing but success or failure. The error is read as text on the
// thread that settles the promise, because the reply belongs to the promise, and only that text
// travels to the main thread. `done` is not called if the connection is gone by then.
GstPromise* voidPromise(std::weak_ptr<GstPeerConnection> owner,
                        std::function<void(GstPeerConnection&, const QString&)> done) {
    auto* request = new VoidRequest{std::move(owner), std::move(done)};
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* r = static_cast<VoidRequest*>(data);
            const QString error = promiseError(promise);
            gst_promise_unref(promise);
            postToMain(r->owner,
                       [done = std::move(r->done), error](GstPeerConnection& pc) { done(pc, error); });
        },
        request, [](gpointer data) { delete static_cast<VoidRequest*>(data); });
}

template <class Callback> void later(const std::weak_ptr<GstPeerConnection>& owner, Callback fn) {
    postToMain(owner, std::move(fn));
}

MediaError closedError() {
    return MediaError{QStringLiteral("InvalidStateError"), QStringLiteral("the peer connection is closed")};
}

// The callback with a warning in front of it for a failed step, so a call that does
// not connect says why in the log (the reasons carry no SDP or credentials).
sip::RTCVoidCallback logged(const char* step, sip::RTCVoidCallback done) {
    return [step, done = std::move(done)](const std::optional<MediaError>& error) {
        if (error)
            Log::warning(logcat::media(),
                         QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(step), error->toString()));
        if (done) done(error);
    };
}

} // namespace

// Ready means more than having caps: they must be those of the format now wanted. If a re-offer
// moves Opus from 111 to 96, `_payloadType` is 96 while the pad may still show 111, and this stays
// false until the payloader's new caps arrive. Caps without a "payload" field are never ready.
bool GstPeerConnection::sendCapsReady() const {
    if (!_sendPad) return false;
    GstCaps* caps = gst_pad_get_current_caps(_sendPad);
    if (!caps) return false;
    // The caps of the branch as it is now: after a codec change, those of the new
    // payloader, which webrtcbin matches against the descriptions.
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const QString encoding = gstutil::toQString(gst_structure_get_string(s, "encoding-name"));
    int payloadType = -1;
    const bool ready = gst_structure_get_int(s, "payload", &payloadType) && payloadType == _payloadType &&
                       encoding.compare(_codec, Qt::CaseInsensitive) == 0;
    gst_caps_unref(caps);
    return ready;
}

// `next` may run before this returns, when the caps are there or the connection is closed, so
// callers must have finished their own setup by then. Otherwise it is queued, and runs exactly in
// the order of asking.
void GstPeerConnection::whenSendCapsReady(std::function<void(const std::optional<MediaError>&)> next) {
    if (_closed || _failed) {
        next(closedError());
        return;
    }
    if (sendCapsReady()) {
        next(std::nullopt);
        return;
    }
    // The pad's caps notification brings sendCapsArrived; teardown fails what still
    // waits, and so does the deadline, so that a call whose encoder never starts fails
    // instead of hanging.
    const bool first = _capsWaiters.empty();
    _capsWaiters.push_back(std::move(next));
    // One deadline serves the whole queue, started by its first waiter. With a timeout of 1000 ms,
    // a waiter that joins after 400 ms has 600 ms left.
    if (!first) return;
    std::weak_ptr<GstPeerConnection> weak = weak_from_this();
    QTimer::singleShot(_settings.options.encoderStartTimeoutMs, QCoreApplication::instance(),
                       [weak, wait = ++_capsWait] {
                           if (auto self = weak.lock()) self->sendCapsTimedOut(wait);
                       });
}

// `wait` tells a current deadline from an old one. The first queue takes number 1, the arrival of
// its caps makes it 2, and the next queue takes 3; when the first timer then fires with 1 it does
// nothing, and the newer waiters keep their full time.
void GstPeerConnection::sendCapsTimedOut(unsigned wait) {
    if (wait != _capsWait || _capsWaiters.empty() || _closed || _failed) return;
    // The caps may already be on the pad while their notification is still queued for the main
    // thread; that is a success, not a timeout.
    if (sendCapsReady()) return sendCapsArrived();
    Log::warning(logcat::media(), QStringLiteral("the audio encoder gave no caps within %1 ms")
                                      .arg(_settings.options.encoderStartTimeoutMs));
    // The queue is emptied before the callbacks run, so one that asks again starts a new queue
    // with its own deadline, and does not change the list being walked.
    for (auto& next : std::exchange(_capsWaiters, {}))
        next(MediaError{QStringLiteral("OperationError"), QStringLiteral("the audio encoder did not start")});
}

// Runs on whichever thread changed the pad's caps, so it only passes the news to the main thread
// and touches no field of the connection.
void GstPeerConnection::onSendCaps(GObject*, GParamSpec*, gpointer data) {
    postToMain(gstutil::unboxed<SharedPtr>(data)->owner, [](GstPeerConnection& pc) { pc.sendCapsArrived(); });
}

void GstPeerConnection::sendCapsArrived() {
    // A notification alone proves little: the caps may have been cleared, or still be those of the
    // old payloader. The waiters then stay queued for the next one or the deadline.
    if (_closed || _failed || !sendCapsReady()) return;
    ++_capsWait; // the pending deadline no longer applies
    for (auto& next : std::exchange(_capsWaiters, {}))
        next(std::nullopt);
}

// ---- offers and answers --------------------------------------------------------------

void GstPeerConnection::createOffer(const sip::RTCOfferOptions& options, DescriptionCallback done) {
    requestDescription(true, options, std::move(done));
}

void GstPeerConnection::createAnswer(const sip::RTCOfferOptions& options, DescriptionCallback done) {
    requestDescription(false, options, std::move(done));
}

// The common path of offers and answers: check the state, make the send branch for an offer, wait
// for its caps, ask webrtcbin, then rewrite its text on the main thread. An answer makes no branch
// here, because setRemoteDescription has already set it up from the offer's audio line.
void GstPeerConnection::requestDescription(bool offer, const sip::RTCOfferOptions& options,
                                           DescriptionCallback done) {
    std::weak_ptr<GstPeerConnection> weak = weak_from_this();
    // Early failures are reported on a later turn, so `done` never runs inside the call that the
    // caller is still making.
    auto fail = [weak, done](const MediaError& error) {
        later(weak, [done, error](GstPeerConnection&) { done(std::nullopt, error); });
    };
    if (_closed || _failed) return fail(closedError());
    if (!offer && signalingState() != sip::SignalingState::HaveRemoteOffer)
        return fail(MediaError{QStringLiteral("InvalidStateError"),
                               QStringLiteral("an answer needs a remote offer")});
    if (options.iceRestart)
        // webrtcbin 1.22 cannot restart ICE; the offer keeps the current credentials.
        Log::debug(logcat::media(),
                   QStringLiteral("ICE restart asked for; not supported, offer made without it"));
    if (offer) {
        ensureTransceiver();
        const QStringList codecs = sdprewrite::offeredCodecs(_settings.options.sendCodecs);
        if (codecs.isEmpty())
            return fail(
                MediaError{QStringLiteral("OperationError"), QStringLiteral("no audio codec to offer")});
        // The branch starts with the first codec of the offer at its default payload type. If the
        // answer picks another one, setRemoteDescription moves the branch to it.
        if (auto e = ensureSendBranch({codecs.first(), sdprewrite::defaultPayloadType(codecs.first())}))
            return fail(*e);
    }
    whenSendCapsReady([weak, offer, options, done](const std::optional<MediaError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            done(std::nullopt, error);
            return;
        }
        auto* request = new DescriptionRequest;
        request->owner = weak;
        request->offer = offer;
        request->done = [offer, options, done](GstPeerConnection& pc, const std::optional<QString>& sdp,
                                               const QString& errorText) {
            // The connection may have closed while webrtcbin was working; `done` is then dropped
            // without a call.
            if (pc._closed || pc._failed) return;
            if (!sdp) {
                done(std::nullopt, MediaError{QStringLiteral("OperationError"), errorText});
                return;
            }
            const bool isOffer = offer;
            // An offer states what this side wants. An answer must also fit what the remote offer
            // allows, which setRemoteDescription left in `_pendingAnswerDirection`; without it the
            // offer counts as sendrecv.
            Direction direction = toSdp(pc._wanted);
            if (!isOffer)
                direction = sdprewrite::answerDirection(
                    pc._pendingAnswerDirection.value_or(Direction::SendRecv), direction);
            // Applied last, to offers and answers alike, so that it overrides the direction worked
            // out above.
            if (options.offerToReceiveAudio == false) direction = sdprewrite::withReceive(direction, false);
            try {
                // The first offer names every codec we can send, as a browser's does:
                // webrtcbin writes only the send branch's. Later offers keep the one
                // in use.
                const QStringList codecs = isOffer && !pc._remote
                                               ? sdprewrite::offeredCodecs(pc._settings.options.sendCodecs)
                                               : QStringList{};
                done(sip::RTCSessionDescription{isOffer ? QStringLiteral("offer") : QStringLiteral("answer"),
                                                pc.finishDescription(*sdp, direction, codecs)},
                     std::nullopt);
            } catch (const std::exception& e) {
                done(std::nullopt, MediaError{QStringLiteral("OperationError"), QString::fromUtf8(e.what())});
            }
        };
        // The change function runs on webrtcbin's side, not on the main thread. It turns the reply
        // into plain text there, as the description is only reachable through the promise, and
        // posts copies onward.
        GstPromise* promise = gst_promise_new_with_change_func(
            [](GstPromise* promise, gpointer data) {
                auto* r = static_cast<DescriptionRequest*>(data);
                std::optional<QString> text;
                QString errorText = promiseError(promise);
                if (errorText.isEmpty()) {
                    GstWebRTCSessionDescription* description = nullptr;
                    // The reply carries the description under a field named after the request, so
                    // an answer is looked up as "answer". A reply with neither an error nor that
                    // field still ends as a failure, never as an empty description.
                    if (const GstStructure* reply = gst_promise_get_reply(promise))
                        gst_structure_get(reply, r->offer ? "offer" : "answer",
                                          GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
                    if (description) {
                        text = sdpText(description->sdp);
                        gst_webrtc_session_description_free(description);
                    } else {
                        errorText = QStringLiteral("webrtcbin made no description");
                    }
                }
                gst_promise_unref(promise);
                postToMain(r->owner, [done = std::move(r->done), text, errorText](GstPeerConnection& pc) {
                    done(pc, text, errorText);
                });
            },
            request, [](gpointer data) { delete static_cast<DescriptionRequest*>(data); });
        g_signal_emit_by_name(self->_webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
    });
}

// The webrtcbin type and the parsed SDP of a description handed to the layer.
// Reports a description step's end on the main thread, after the call has returned,
// and only while the connection lives.
static std::function<void(const std::optional<MediaError>&)>
deferredFinish(const std::weak_ptr<GstPeerConnection>& weak, const sip::RTCVoidCallback& done) {
    return [weak, done](const std::optional<MediaError>& error) {
        later(weak, [done, error](GstPeerConnection&) {
            if (done) done(error);
        });
    };
}

// Fills `type` and `parsed` and returns nothing on success; on an error the caller must use
// neither. Only offer, answer and pranswer are known, so a "rollback" comes back as a TypeError.
static std::optional<MediaError> readDescription(const sip::RTCSessionDescription& description,
                                                 GstWebRTCSDPType& type,
                                                 std::optional<SessionDescription>& parsed) {
    if (description.type == QLatin1String("offer"))
        type = GST_WEBRTC_SDP_TYPE_OFFER;
    else if (description.type == QLatin1String("answer"))
        type = GST_WEBRTC_SDP_TYPE_ANSWER;
    else if (description.type == QLatin1String("pranswer"))
        type = GST_WEBRTC_SDP_TYPE_PRANSWER;
    else
        return MediaError{QStringLiteral("TypeError"), QStringLiteral("unknown description type")};
    parsed = SessionDescription::tryParse(description.sdp);
    if (!parsed)
        return MediaError{QStringLiteral("OperationError"), QStringLiteral("the description does not parse")};
    return std::nullopt;
}

// Turns webrtcbin's text into the one given to the session: the real direction in place of
// sendrecv, the extra codecs of a first offer, and the candidates found so far with a mark of
// whether gathering is complete. Whatever it throws is caught in requestDescription and becomes an
// OperationError.
QString GstPeerConnection::finishDescription(const QString& webrtcSdp, Direction direction,
                                             const QStringList& codecs) const {
    auto sdp = SessionDescription::parse(webrtcSdp);
    sdprewrite::setAudioDirection(sdp, direction);
    sdprewrite::addAudioCodecs(sdp, codecs);
    sdprewrite::addCandidates(sdp, _candidates, _gatheringState == sip::IceGatheringState::Complete);
    return sdp.toString();
}

void GstPeerConnection::setLocalDescription(const sip::RTCSessionDescription& description,
                                            sip::RTCVoidCallback done) {
    done = logged("setLocalDescription", std::move(done));
    std::weak_ptr<GstPeerConnection> weak = weak_from_this();
    const auto finish = deferredFinish(weak, done);
    if (_closed || _failed) return finish(closedError());
    GstWebRTCSDPType type;
    std::optional<SessionDescription> parsed;
    if (auto error = readDescription(description, type, parsed)) return finish(*error);
    // The direction has to be read before the line is overwritten with sendrecv below. For a
    // "sendonly" hold, webrtcbin is given sendrecv, `_localDirection` keeps sendonly, and
    // localDescription writes sendonly again.
    const auto direction = sdprewrite::audioDirection(*parsed);
    const int audio = sdprewrite::firstAudioSection(*parsed);
    const QString mid = audio >= 0 ? parsed->media[std::size_t(audio)].mid() : QString();
    sdprewrite::setAudioDirection(*parsed, Direction::SendRecv);
    // finishDescription put the candidates in for the peer to read; webrtcbin gets the text
    // without them.
    sdprewrite::stripCandidates(*parsed);
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new_from_text(parsed->toString().toUtf8().constData(), &message);
    // The description takes over the parsed message, so freeing the description at the end frees
    // both.
    GstWebRTCSessionDescription* webrtcDescription = gst_webrtc_session_description_new(type, message);
    const QString typeName = description.type;
    GstPromise* promise =
        voidPromise(weak, [direction, typeName, mid, done](GstPeerConnection& pc, const QString& error) {
            if (pc._closed || pc._failed) return;
            if (!error.isEmpty()) {
                if (done) done(MediaError{QStringLiteral("OperationError"), error});
                return;
            }
            // webrtcbin binds the lines of a remote offer to transceivers as it
            // answers: by now the audio line must be the send branch's.
            if (typeName != QLatin1String("offer"))
                if (auto wrong = pc.checkAudioTransceiver(mid)) {
                    if (done) done(wrong);
                    return;
                }
            // The fields change only after webrtcbin has accepted the description, so a refused
            // one leaves the earlier direction and type in place. They are set before `done` runs,
            // which can then read the new local description.
            pc._localDirection = direction;
            pc._localType = typeName;
            pc.applyDirections();
            pc.watchDtlsTransport();
            pc.fireSignalingState();
            if (done) done(std::nullopt);
        });
    g_signal_emit_by_name(_webrtc, "set-local-description", webrtcDescription, promise);
    // webrtcbin keeps a copy of its own for the pending work, so this one can go as soon as the
    // signal has been emitted.
    gst_webrtc_session_description_free(webrtcDescription);
}

// First brings the send branch in line with the description, then waits for the matching caps, and
// only then hands the text to webrtcbin. Everything needed from the original is read before the
// rewriting and captured by value, since the rest runs on later turns.
void GstPeerConnection::setRemoteDescription(const sip::RTCSessionDescription& description,
                                             sip::RTCVoidCallback done) {
    done = logged("setRemoteDescription", std::move(done));
    std::weak_ptr<GstPeerConnection> weak = weak_from_this();
    const auto finish = deferredFinish(weak, done);
    if (_closed || _failed) return finish(closedError());
    GstWebRTCSDPType type;
    std::optional<SessionDescription> parsed;
    if (auto error = readDescription(description, type, parsed)) return finish(*error);
    const bool hasAudio = sdprewrite::firstAudioSection(*parsed) >= 0;
    if (type == GST_WEBRTC_SDP_TYPE_OFFER && hasAudio) {
        const auto format = sdprewrite::chooseAudioFormat(*parsed, _settings.options.sendCodecs);
        if (!format)
            return finish(
                MediaError{QStringLiteral("OperationError"),
                           QStringLiteral("the offer has no audio codec in common (Opus, PCMU, PCMA)")});
        // A re-offer keeps the codec in use, at whatever number it now gives it.
        const auto kept = hasSendBranch() ? sdprewrite::chooseAudioFormat(*parsed, {_codec}) : format;
        if (!kept)
            return finish(MediaError{QStringLiteral("OperationError"),
                                     QStringLiteral("the offer drops the audio codec in use")});
        ensureTransceiver();
        // The send branch follows the offer, codec and payload type, before webrtcbin
        // reads it: webrtcbin gives the line to the branch's transceiver only when
        // their caps agree, and else makes a receive-only one of its own.
        if (auto e = useSendFormat(*kept)) return finish(*e);
        sdprewrite::stripSenderParameters(*parsed);
    } else if (type != GST_WEBRTC_SDP_TYPE_OFFER && !hasSendBranch()) {
        return finish(
            MediaError{QStringLiteral("InvalidStateError"), QStringLiteral("an answer needs a local offer")});
    } else if (type != GST_WEBRTC_SDP_TYPE_OFFER && hasAudio) {
        // The answer picks one of the codecs we offered: the branch sends that one.
        const auto format =
            sdprewrite::chooseAudioFormat(*parsed, sdprewrite::offeredCodecs(_settings.options.sendCodecs));
        if (!format)
            return finish(MediaError{QStringLiteral("OperationError"),
                                     QStringLiteral("the answer has no audio codec we offered")});
        // The answer may also give the codec another payload type than the offer did, so codec and
        // number are both taken from it.
        if (auto e = useSendFormat(*format)) return finish(*e);
    }
    const auto direction = sdprewrite::audioDirection(*parsed);
    const auto fingerprint = sdprewrite::remoteFingerprint(*parsed);
    // The far end's DTLS role: "passive" makes us the client, and so does an offer's
    // "actpass" (webrtcbin answers it "active").
    std::optional<QString> setup;
    if (hasAudio)
        setup = parsed->media[std::size_t(sdprewrite::firstAudioSection(*parsed))].attributes.value(
            QStringLiteral("setup"));
    // A setup attribute on the audio section wins over one for the whole session, which is used
    // only when the section has none.
    if (!setup) setup = parsed->attributes.value(QStringLiteral("setup"));
    // "active" means the far end opens the handshake, so this side is the server. Without any
    // setup the role stays unknown, and a later description can still fix it.
    const auto dtlsRole = !setup                                        ? Shared::DtlsUnknown
                          : setup->trimmed() == QLatin1String("active") ? Shared::DtlsServer
                                                                        : Shared::DtlsClient;
    sdprewrite::setAudioDirection(*parsed, Direction::SendRecv);
    const QString webrtcText = parsed->toString();
    // remoteDescription gives back the description as it was received; the rewritten text is for
    // webrtcbin only.
    const auto original = description;

    whenSendCapsReady([weak, type, webrtcText, direction, fingerprint, dtlsRole, original,
                       done](const std::optional<MediaError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            if (done) done(error);
            return;
        }
        GstSDPMessage* message = nullptr;
        gst_sdp_message_new_from_text(webrtcText.toUtf8().constData(), &message);
        GstWebRTCSessionDescription* webrtcDescription = gst_webrtc_session_description_new(type, message);
        GstPromise* promise = voidPromise(weak, [type, direction, fingerprint, dtlsRole, original,
                                                 done](GstPeerConnection& pc, const QString& errorText) {
            if (pc._closed || pc._failed) return;
            if (!errorText.isEmpty()) {
                if (done) done(MediaError{QStringLiteral("OperationError"), errorText});
                return;
            }
            pc._remote = original;
            pc._remoteDirection = direction;
            // Kept for the answer: createAnswer limits its direction by what this offer allows.
            if (type == GST_WEBRTC_SDP_TYPE_OFFER) pc._pendingAnswerDirection = direction;
            // A description without a fingerprint leaves the one already known.
            if (fingerprint) pc._remoteFingerprint = fingerprint;
            // The first negotiation fixes the role: webrtcbin never redoes DTLS.
            if (pc._shared->dtlsRole == Shared::DtlsUnknown) pc._shared->dtlsRole = dtlsRole;
            pc.followReceiveNumber();
            pc.applyDirections();
            pc.watchDtlsTransport();
            pc.fireSignalingState();
            if (done) done(std::nullopt);
        });
        g_signal_emit_by_name(self->_webrtc, "set-remote-description", webrtcDescription, promise);
        gst_webrtc_session_description_free(webrtcDescription);
    });
}

// Built afresh on each call from webrtcbin's current text, so candidates that came after
// setLocalDescription are in it. There is nothing to return until a local description has been
// accepted. The direction is put back because webrtcbin holds sendrecv.
std::optional<sip::RTCSessionDescription> GstPeerConnection::localDescription() const {
    if (!_webrtc || !_localType) return std::nullopt;
    const auto text = descriptionText(_webrtc, "local-description");
    if (!text) return std::nullopt;
    auto sdp = SessionDescription::tryParse(*text);
    if (!sdp) return std::nullopt;
    if (_localDirection) sdprewrite::setAudioDirection(*sdp, *_localDirection);
    sdprewrite::addCandidates(*sdp, _candidates, _gatheringState == sip::IceGatheringState::Complete);
    sdprewrite::setDefaultCandidate(*sdp);
    return sip::RTCSessionDescription{*_localType, sdp->toString()};
}

std::optional<sip::RTCSessionDescription> GstPeerConnection::remoteDescription() const {
    return _remote;
}

// Called on webrtcbin's thread with a string that is only lent for the call, so the text is copied
// before the rest moves to the main thread.
void GstPeerConnection::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    const QString text = gstutil::toQString(candidate);
    postToMain(gstutil::unboxed<SharedPtr>(data)->owner, [mline, text](GstPeerConnection& pc) {
        if (pc._closed || pc._failed || text.isEmpty()) return;
        // Remembered as well as announced, so that descriptions made or read later contain it. The
        // stored text is as webrtcbin gave it; only the announced one is sure to begin with
        // "candidate:".
        pc._candidates.push_back({int(mline), text});
        sip::RTCIceCandidate c;
        c.candidate =
            text.startsWith(QLatin1String("candidate:")) ? text : QStringLiteral("candidate:") + text;
        c.sdpMLineIndex = int(mline);
        // The mid comes from the local description at the same index. If there is none yet, or the
        // index lies beyond its sections (index 1 with a single section), the mid is left unset
        // and the line index alone places the candidate.
        if (pc._webrtc)
            if (const auto local = descriptionText(pc._webrtc, "local-description"))
                if (auto sdp = SessionDescription::tryParse(*local); sdp && mline < sdp->media.size())
                    c.sdpMid = sdp->media[mline].mid();
        if (pc.onicecandidate) pc.onicecandidate(c);
    });
}

} // namespace calvoro::platform

/*
 * Translates states and directions between webrtcbin and the SIP layer, and decides which of
 * webrtcbin's state changes the session gets to see. Notifications are posted to the main thread,
 * where the property is read, mapped, compared with the last reported value and passed to the
 * handler. Once an ICE pair has worked, a loss is reported as disconnected first and becomes
 * failed only after a long enough silence. Two timers drive this, both measuring from the shared
 * time of the last received data. The negotiated directions end up as open or dropping valves.
 */
#include "platform/webrtc/webrtc_states.h"

#include "base/log.h"
#include "platform/webrtc/gst_peer_connection.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/media_probes.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace calvoro::platform {

using gstutil::postToMain;

namespace {
// How often a connection looks whether anything came in over ICE.
constexpr int kSilenceCheckMs = 1000;
} // namespace
using sip::sdp::Direction;

Direction toSdp(sip::TransceiverDirection d) {
    switch (d) {
    case sip::TransceiverDirection::SendRecv:
        return Direction::SendRecv;
    case sip::TransceiverDirection::SendOnly:
        return Direction::SendOnly;
    case sip::TransceiverDirection::RecvOnly:
        return Direction::RecvOnly;
    case sip::TransceiverDirection::Inactive:
        break;
    }
    // Inactive and any value outside the enum end here, so an unknown direction lets nothing flow.
    return Direction::Inactive;
}

sip::TransceiverDirection fromSdp(Direction d) {
    switch (d) {
    case Direction::SendRecv:
        return sip::TransceiverDirection::SendRecv;
    case Direction::SendOnly:
        return sip::TransceiverDirection::SendOnly;
    case Direction::RecvOnly:
        return sip::TransceiverDirection::RecvOnly;
    case Direction::Inactive:
        break;
    }
    return sip::TransceiverDirection::Inactive;
}

sip::SignalingState mapSignaling(GstWebRTCSignalingState s) {
    switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
        return sip::SignalingState::Stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
        return sip::SignalingState::Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
        return sip::SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
        return sip::SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
        return sip::SignalingState::HaveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
        return sip::SignalingState::HaveRemotePranswer;
    }
    return sip::SignalingState::Stable;
}

sip::IceConnectionState mapIce(GstWebRTCICEConnectionState s) {
    switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
        return sip::IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
        return sip::IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        return sip::IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        return sip::IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
        return sip::IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
        return sip::IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
        return sip::IceConnectionState::Closed;
    }
    return sip::IceConnectionState::New;
}

sip::IceGatheringState mapGathering(GstWebRTCICEGatheringState s) {
    switch (s) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW:
        return sip::IceGatheringState::New;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
        return sip::IceGatheringState::Gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
        return sip::IceGatheringState::Complete;
    }
    return sip::IceGatheringState::New;
}

sip::PeerConnectionState mapConnection(GstWebRTCPeerConnectionState s) {
    switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return sip::PeerConnectionState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return sip::PeerConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return sip::PeerConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return sip::PeerConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return sip::PeerConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return sip::PeerConnectionState::Closed;
    }
    return sip::PeerConnectionState::New;
}

// ---- the connection's states and directions ------------------------------------------

sip::SignalingState GstPeerConnection::signalingState() const {
    // Closed is answered without asking webrtcbin, which may no longer exist. Otherwise the state
    // is read live, while the three getters below return the last reported value.
    if (_closed || !_webrtc) return sip::SignalingState::Closed;
    GstWebRTCSignalingState state = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(_webrtc, "signaling-state", &state, nullptr);
    return mapSignaling(state);
}

sip::IceConnectionState GstPeerConnection::iceConnectionState() const {
    // This can differ from webrtcbin's own state: during a loss it says Disconnected while the
    // agent may already say Failed, or still Connected.
    return _iceState;
}
sip::IceGatheringState GstPeerConnection::iceGatheringState() const {
    return _gatheringState;
}
sip::PeerConnectionState GstPeerConnection::connectionState() const {
    return _connectionState;
}

void GstPeerConnection::fireSignalingState() {
    const auto state = signalingState();
    if (state == _lastSignaling) return;
    // Stored before the handler runs, so a handler that leads back here does not report the same
    // state twice.
    _lastSignaling = state;
    if (onsignalingstatechange) onsignalingstatechange(state);
}

void GstPeerConnection::onNotify(GObject*, GParamSpec* pspec, gpointer data) {
    const QString property = QString::fromLatin1(pspec->name);
    // GStreamer may notify from one of its own threads, so only the property's name travels to the
    // main thread and the value is read there. Two quick changes can therefore both read the newer
    // value; the comparisons with the stored state then drop the second report.
    postToMain(gstutil::unboxed<SharedPtr>(data)->owner, [property](GstPeerConnection& pc) {
        // A notification may still be queued when the connection closes or fails; it must not
        // reach the handlers afterwards.
        if (!pc._webrtc || pc._closed || pc._failed) return;
        if (property == QLatin1String("ice-gathering-state")) {
            GstWebRTCICEGatheringState s;
            g_object_get(pc._webrtc, "ice-gathering-state", &s, nullptr);
            const auto state = mapGathering(s);
            if (state != pc._gatheringState) {
                pc._gatheringState = state;
                if (pc.onicegatheringstatechange) pc.onicegatheringstatechange(state);
            }
        } else if (property == QLatin1String("ice-connection-state")) {
            GstWebRTCICEConnectionState s;
            g_object_get(pc._webrtc, "ice-connection-state", &s, nullptr);
            pc.iceStateChanged(mapIce(s));
        } else if (property == QLatin1String("connection-state")) {
            GstWebRTCPeerConnectionState s;
            g_object_get(pc._webrtc, "connection-state", &s, nullptr);
            pc.connectionStateChanged(mapConnection(s));
            // The DTLS transport may only exist from here on.
            pc.watchDtlsTransport();
        } else if (property == QLatin1String("signaling-state")) {
            pc.fireSignalingState();
        }
    });
}

// Takes states from webrtcbin as well as from the two timers below. Before a pair has worked,
// Failed and Disconnected pass unchanged; after that both become Disconnected and open a loss,
// which checkIceLoss settles.
void GstPeerConnection::iceStateChanged(sip::IceConnectionState state) {
    using sip::IceConnectionState;
    if (state == IceConnectionState::Connected || state == IceConnectionState::Completed) {
        if (!_pairWorked) {
            _pairWorked = true;
            // Zero means that nothing has been received yet. The clock then starts now, since
            // measuring from zero would give a huge silence and report a loss at the first check.
            if (_shared->lastReceivedUs.load() == 0) _shared->lastReceivedUs = g_get_monotonic_time();
            QTimer::singleShot(kSilenceCheckMs, QCoreApplication::instance(), [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->checkSilence();
            });
        }
        // A working pair ends the loss, and a check still pending for it stops when it finds the
        // flag cleared.
        _iceLost = false;
    } else if ((state == IceConnectionState::Failed || state == IceConnectionState::Disconnected) &&
               _pairWorked) {
        // libnice gives up on a pair as soon as a send to it is refused (a far end
        // that closed its sockets, or one restarting): the call may still recover,
        // and the far end's BYE is likely on its way. When libnice gives up because
        // nothing came for a long while (its consent checks), that time counts.
        if (!_iceLost) {
            _iceLost = true;
            // The number ties a timer to its loss. If loss 1 recovers and loss 2 begins before the
            // first timer fires, that timer carries 1, finds 2 and stops, so only one chain of
            // checks goes on.
            const unsigned round = ++_iceLossRound;
            if (_shared->lastReceivedUs.load() == 0) _shared->lastReceivedUs = g_get_monotonic_time();
            // The zero delay lets this call report Disconnected before the check can report
            // Failed. With the default limit of 30000 ms, an agent that gives up after 31 s of
            // silence causes both, in that order.
            QTimer::singleShot(0, QCoreApplication::instance(), [weak = weak_from_this(), round] {
                if (auto self = weak.lock()) self->checkIceLoss(round);
            });
        }
        state = IceConnectionState::Disconnected;
    }
    if (state == _iceState) return;
    _iceState = state;
    if (oniceconnectionstatechange) oniceconnectionstatechange(state);
}

void GstPeerConnection::connectionStateChanged(sip::PeerConnectionState state) {
    // Only Failed is softened, and only during a loss. Callers that change both states must
    // therefore settle `_iceLost`, or call iceStateChanged, before coming here.
    if (_iceLost && state == sip::PeerConnectionState::Failed) state = sip::PeerConnectionState::Disconnected;
    if (state == _connectionState) return;
    _connectionState = state;
    if (onconnectionstatechange) onconnectionstatechange(state);
}

namespace {
GstWebRTCICEConnectionState agentIceState(GstElement* webrtc) {
    GstWebRTCICEConnectionState s = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    // Asks webrtcbin directly, because `_iceState` holds the softened state and cannot tell
    // whether the agent still has its pair.
    g_object_get(webrtc, "ice-connection-state", &s, nullptr);
    return s;
}
} // namespace

// Runs once a second from the first working pair and re-arms itself, also during a loss, so that
// it is still watching after a recovery. It ends when the connection closes or fails. The timers
// hold weak pointers and do not keep the connection alive.
void GstPeerConnection::checkSilence() {
    if (_closed || _failed || !_pairWorked || !_webrtc) return;
    // The clock counts microseconds: 10,400,000 of them give 10400 ms, which is past the default
    // limit of 10000.
    const gint64 silentMs = (g_get_monotonic_time() - _shared->lastReceivedUs.load()) / 1000;
    if (!_iceLost && silentMs >= _settings.options.iceDisconnectedAfterMs) {
        // libnice sees nothing wrong with a far end that went without a word (its
        // process stopped, its network gone): its pair stays "connected" for good.
        // Nothing at all coming in (no media, no RTCP, which flows even on hold) says
        // it, as a browser's unanswered consent checks do.
        Log::info(logcat::media(), QStringLiteral("ICE disconnected: nothing received for %1 s")
                                       .arg(double(silentMs) / 1000.0, 0, 'f', 1));
        // This sets `_iceLost`, which keeps the next ticks from reporting again, and starts the
        // countdown to failure. The connection state needs its own call, as webrtcbin has noticed
        // no change and sends no notification.
        iceStateChanged(sip::IceConnectionState::Disconnected);
        connectionStateChanged(sip::PeerConnectionState::Disconnected);
    }
    QTimer::singleShot(kSilenceCheckMs, QCoreApplication::instance(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->checkSilence();
    });
}

// Each run has one of three outcomes: the loss is over, it is too early to tell, or the connection
// has failed. The silence counts from the last data and not from the start of the loss, so with
// the defaults a silent far end is disconnected after about 10 s and failed after about 30 s.
void GstPeerConnection::checkIceLoss(unsigned round) {
    if (round != _iceLossRound || !_iceLost || _closed || _failed || !_webrtc) return;
    const gint64 silentMs = (g_get_monotonic_time() - _shared->lastReceivedUs.load()) / 1000;
    const int limitMs = _settings.options.iceFailAfterMs;
    const auto agent = agentIceState(_webrtc);
    // Both conditions are needed. An agent that still says connected proves nothing while no data
    // comes, and fresh data on a pair the agent gave up does not bring that pair back; it only
    // postpones the failure.
    if (silentMs < kSilenceCheckMs && (agent == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
                                       agent == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED)) {
        // Data again, on a pair the agent still holds: the loss is over.
        _iceLost = false;
        // Both states are read again and reported from here, because an agent that never left
        // connected would send no notification to undo the Disconnected.
        iceStateChanged(mapIce(agent));
        GstWebRTCPeerConnectionState connection = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(_webrtc, "connection-state", &connection, nullptr);
        connectionStateChanged(mapConnection(connection));
        return;
    }
    // At 20000 ms of silence with a limit of 30000, the remaining 10000 are cut to 1000; at 29700
    // the next check comes in 300 ms, just as the limit is reached.
    if (silentMs < limitMs) {
        // Again when the time would be up, or sooner (a second at most) to see data
        // that came meanwhile.
        const int next = int(std::clamp<gint64>(limitMs - silentMs, 1, 1000));
        QTimer::singleShot(next, Qt::PreciseTimer, QCoreApplication::instance(),
                           [weak = weak_from_this(), round] {
                               if (auto self = weak.lock()) self->checkIceLoss(round);
                           });
        return;
    }
    // Both flags must be cleared before the reports below. With `_pairWorked` set, iceStateChanged
    // would turn Failed back into Disconnected and open another loss; with `_iceLost` set,
    // connectionStateChanged would soften it too. A pair that works later starts the silence watch
    // anew.
    _iceLost = false;
    _pairWorked = false;
    Log::info(
        logcat::media(),
        QStringLiteral("ICE failed: nothing received for %1 s").arg(double(silentMs) / 1000.0, 0, 'f', 1));
    // From here the agent's own states count again, and it has given up.
    iceStateChanged(sip::IceConnectionState::Failed);
    connectionStateChanged(sip::PeerConnectionState::Failed);
}

void GstPeerConnection::applyDirections() {
    if (!_localDirection || !_remoteDirection) {
        // Until both sides' directions are known, nothing may be sent.
        if (_sendValve) g_object_set(_sendValve, "drop", TRUE, nullptr);
        return;
    }
    // Media flows one way only if one side sends and the other receives. With SendRecv here and
    // SendOnly at the far end, `send` is false and `receive` true, which gives RecvOnly.
    const bool send = sdprewrite::sends(*_localDirection) && sdprewrite::receives(*_remoteDirection);
    const bool receive = sdprewrite::receives(*_localDirection) && sdprewrite::sends(*_remoteDirection);
    // In the middle of a negotiation `_current` keeps the last settled direction, although the
    // valves below already follow the new one.
    if (signalingState() == sip::SignalingState::Stable)
        _current = fromSdp(sdprewrite::withReceive(sdprewrite::withSend(Direction::Inactive, send), receive));
    const bool verified = _shared->verified;
    // A valve with "drop" set discards what reaches it. The direction alone does not open it:
    // `verified` must hold as well, here and for the receiving valves.
    if (_sendValve) g_object_set(_sendValve, "drop", !(send && verified), nullptr);
    // Holds the negotiated direction alone, without `verified`, unlike the valves.
    _shared->receiveAllowed = receive;
    // The lock is held for the whole loop, so the list of valves cannot change under it while
    // another thread holds to the same mutex.
    std::lock_guard lock(_shared->mutex);
    for (auto* valve : _shared->receiveValves)
        g_object_set(valve, "drop", !(receive && verified), nullptr);
}

} // namespace calvoro::platform

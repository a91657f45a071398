#pragma once

#include "platform/webrtc/gst_peer_connection.h"
#include "platform/webrtc/webrtc_engine.h"

#include <QTest>

#include <memory>
#include <optional>

// The asynchronous steps of a SIP-style negotiation between peer connections of
// this process, each run to its end on the event loop (tests and benchmarks only:
// the product never waits). Every step gives up after `timeoutMs`; a timeout leaves
// both the result and the error empty.
namespace calvoro::testing::rtc {

// The user's media from `engine`.
inline sip::MediaStreamPtr userMedia(platform::WebRtcEngine& engine,
                                     const sip::MediaStreamConstraints& constraints,
                                     std::optional<sip::MediaError>& error, int timeoutMs) {
    // The result lives on the heap: a step that ends after the timeout must not write
    // into this returned frame.
    struct Result {
        sip::MediaStreamPtr stream;
        std::optional<sip::MediaError> error;
        bool done = false;
    };
    auto result = std::make_shared<Result>();
    engine.getUserMedia(constraints,
                        [result](const sip::MediaStreamPtr& s, const std::optional<sip::MediaError>& e) {
                            result->stream = s;
                            result->error = e;
                            result->done = true;
                        });
    (void)QTest::qWaitFor([&] { return result->done; }, timeoutMs);
    error = result->error;
    return result->stream;
}

// An offer or an answer.
inline std::optional<sip::RTCSessionDescription> describe(platform::GstPeerConnection& pc, bool offer,
                                                          const sip::RTCOfferOptions& options,
                                                          std::optional<sip::MediaError>& error,
                                                          int timeoutMs) {
    struct Result {
        std::optional<sip::RTCSessionDescription> description;
        std::optional<sip::MediaError> error;
        bool done = false;
    };
    auto result = std::make_shared<Result>();
    auto callback = [result](const std::optional<sip::RTCSessionDescription>& d,
                             const std::optional<sip::MediaError>& e) {
        result->description = d;
        result->error = e;
        result->done = true;
    };
    if (offer)
        pc.createOffer(options, callback);
    else
        pc.createAnswer(options, callback);
    (void)QTest::qWaitFor([&] { return result->done; }, timeoutMs);
    error = result->error;
    return result->description;
}

// Sets the local or the remote description; false on a timeout.
inline bool apply(platform::GstPeerConnection& pc, const sip::RTCSessionDescription& d, bool local,
                  std::optional<sip::MediaError>& error, int timeoutMs) {
    struct Result {
        std::optional<sip::MediaError> error;
        bool done = false;
    };
    auto result = std::make_shared<Result>();
    auto callback = [result](const std::optional<sip::MediaError>& e) {
        result->error = e;
        result->done = true;
    };
    if (local)
        pc.setLocalDescription(d, callback);
    else
        pc.setRemoteDescription(d, callback);
    const bool done = QTest::qWaitFor([&] { return result->done; }, timeoutMs);
    error = result->error;
    return done;
}

// The description a SIP body carries: the local one once gathering is complete.
inline std::optional<QString> gathered(platform::GstPeerConnection& pc, int timeoutMs) {
    if (!QTest::qWaitFor([&] { return pc.iceGatheringState() == sip::IceGatheringState::Complete; },
                         timeoutMs))
        return std::nullopt;
    auto d = pc.localDescription();
    if (!d) return std::nullopt;
    return d->sdp;
}

} // namespace calvoro::testing::rtc

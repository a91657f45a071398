#pragma once

#include "platform/webrtc/webrtc_options.h"
#include "sip/media/peer_connection.h"
#include "sip/media/user_media.h"

#include <memory>
#include <thread>
#include <vector>

namespace calvoro::platform {

class GstPeerConnection;

// The platform's WebRTC stack over GStreamer: makes peer connections, opens the
// microphone, and routes the remote audio of every call to the chosen output. One per
// process, made and used on the main thread.
class WebRtcEngine : public sip::RTCPeerConnectionFactory, public sip::UserMedia {
public:
    explicit WebRtcEngine(WebRtcOptions options = {});
    ~WebRtcEngine() override;

    void createPeerConnection(
        const sip::RTCConfiguration& configuration, const sip::RTCPeerConnectionConstraints& constraints,
        std::function<void(const sip::RTCPeerConnectionPtr&, const std::optional<sip::MediaError>&)> done)
        override;
    // Loads GStreamer and the call's elements and makes the DTLS certificate, once, on
    // a thread of its own.
    void prepare() override;
    void getUserMedia(const sip::MediaStreamConstraints& constraints, StreamCallback done) override;
    void selectAudioOutput(const QString& deviceId, sip::RTCVoidCallback done) override;
    QString audioOutput() const override { return _outputDevice; }

    // The same as createPeerConnection, synchronously, for callers on the platform side
    // (tests, benchmarks).
    std::shared_ptr<GstPeerConnection> makePeerConnection(const sip::RTCConfiguration& configuration,
                                                          std::optional<sip::MediaError>& error);

    const WebRtcOptions& options() const { return _options; }
    // Pipelines the layer has made and that are not yet finalised (connections and captures).
    static int livePipelines();

private:
    WebRtcOptions _options;
    QString _outputDevice;
    std::vector<std::weak_ptr<GstPeerConnection>> _connections;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    std::thread _preparing;
};

} // namespace calvoro::platform

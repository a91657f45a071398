#pragma once

#include <QString>
#include <QStringList>

namespace calvoro::platform {

// How the WebRTC layer meets the machine. The defaults are the product's: the
// microphone and speaker of the sound server, ICE on every interface, Opus first.
struct WebRtcOptions {
    // A live sine instead of the microphone, so tests need no sound server.
    bool testTone = false;
    double toneFrequency = 440;
    // Remote audio goes to a fakesink instead of the sound server.
    bool nullAudioOutput = false;
    // ICE uses 127.0.0.1 only, so test media never leaves the machine.
    bool loopbackIceOnly = false;
    // The codecs this side may send, in order of preference ("opus", "PCMU", "PCMA");
    // empty: all three, Opus first.
    QStringList sendCodecs;
    // Echo cancellation and noise suppression on the capture (webrtcdsp), when the
    // track's constraints ask for them.
    bool audioProcessing = true;
    // How long the first offer or answer waits for the encoder's first packet (and so
    // its caps) before it fails: long enough for a loaded machine, short enough that
    // a call whose encoder never starts does not hang.
    int encoderStartTimeoutMs = 15000;
    // How long ICE may go without a working pair, once one has worked, before it counts
    // as failed ("disconnected" meanwhile), as a browser's consent checks do: a far end
    // whose port is closed is refused at once, which by itself says nothing yet.
    int iceFailAfterMs = 30000;
    // How long nothing may come in over ICE (no media, no RTCP) before a working
    // connection says "disconnected" by itself: libnice never notices a far end that
    // went without a word.
    int iceDisconnectedAfterMs = 10000;
};

} // namespace calvoro::platform

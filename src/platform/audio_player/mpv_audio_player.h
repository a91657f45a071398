#pragma once

#include "platform/audio_player/audio_player.h"
#include "platform/audio_player/pending_result.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

struct mpv_handle;
struct mpv_event;
struct mpv_stream_cb_info;

namespace calvoro {

// AudioPlayer over libmpv: audio only (no video output, no scripts, no key bindings,
// no youtube-dl), one mpv core per player. mpv's events are drained on the main thread
// through its wake-up callback and delivered in mpv's order.
//
// HTTPS: with a fetcher (Options::fetch, the program's), the source is fetched through
// it and mpv plays the bytes from memory: the address goes where the application's
// requests go (their host map and proxy), with their trusted roots, and the header
// fields never reach mpv. Without one, mpv fetches it itself: the certificate is
// always verified, against a CA file written from the process's TLS roots (the
// system's and those added to Qt's default configuration). Either way no redirect is
// followed: the header fields (a bearer) must reach only the host they were given for.
//
// The process's LC_NUMERIC must be "C" before the first player is made (mpv refuses
// to start otherwise); a player that could not start fails every operation.
class MpvAudioPlayer final : public QObject, public AudioPlayer {
public:
    // What a fetch gave: the body of a success, or why there is none.
    struct Fetched {
        std::optional<QByteArray> body;
        QString error;
    };
    // Fetches an https address with the given header fields, following no redirect.
    using Fetcher = std::function<QCoro::Task<Fetched>(QString url, QList<Header> headers)>;

    struct Options {
        // Where the CA file for HTTPS goes; the platform's cache folder when empty.
        QString tlsFolder;
        // mpv's audio output ("pulse", "null", ...); mpv's own choice when empty.
        QString audioOutput;
        // How an https source is fetched; none: by mpv.
        Fetcher fetch;
    };

    explicit MpvAudioPlayer(Options options);
    MpvAudioPlayer() : MpvAudioPlayer(Options{}) {}
    MpvAudioPlayer(const MpvAudioPlayer&) = delete;
    MpvAudioPlayer& operator=(const MpvAudioPlayer&) = delete;
    ~MpvAudioPlayer() override;

    QCoro::Task<bool> open(const QString& source, const QList<Header>& headers = {}) override;
    void setLoop(bool loop) override;
    QCoro::Task<bool> play() override;
    QCoro::Task<bool> pause() override;
    QCoro::Task<bool> seek(double seconds) override;
    std::optional<double> position() const override { return _position; }
    std::optional<double> duration() const override { return _duration; }
    QCoro::Task<bool> stop() override;
    QCoro::Task<> release() override;
    void setEventHandler(std::function<void(const Event&)> handler) override {
        _handler = std::move(handler);
    }

    // False when mpv could not be started (or after release()).
    bool isValid() const { return _mpv != nullptr; }
    // One of mpv's properties as text ("loop-file" gives "inf" or "no"); empty when it
    // cannot be read. For tests and diagnostics.
    QString mpvProperty(const char* name) const;

    // Opens libmpv now, so that the first player does not wait for it (see
    // mpv_library.h); false when it cannot be opened.
    static bool loadLibrary();

    // Writes (when the roots changed since the last write in this process) and names the
    // PEM file of the roots that Qt's default TLS configuration trusts, system roots
    // included; empty when it cannot be written.
    static QString caBundleFile(const QString& folder);

private:
    // One asynchronous request to mpv; its error is mpv's code.
    using Wait = PendingWait;
    using CompletionPtr = std::shared_ptr<PendingResult>;

    CompletionPtr _pending(std::uint64_t* id);
    CompletionPtr _command(std::initializer_list<const char*> arguments);
    CompletionPtr _setFlag(const char* name, bool value);
    CompletionPtr _load();
    void _settle(CompletionPtr& completion, int error);
    void _settle(std::uint64_t id, int error);
    void _failAll();
    void _drain();
    void _handle(mpv_event* event);
    void _emit(EventType type, const QString& message = {});
    void _announcePlaying();
    void _destroy();
    // What mpv is asked to open: the source, or the name of its fetched bytes.
    QByteArray _loadName() const;

    // The fetched bytes, read by mpv's own threads through its stream callbacks.
    struct Memory {
        std::mutex lock;
        QByteArray name;
        std::shared_ptr<const QByteArray> bytes;
    };
    static int _openMemory(void* memory, char* uri, mpv_stream_cb_info* info);

    Options _options;
    Memory _memory;
    // Counts the opens, so that a fetch that an older open made is dropped.
    std::uint64_t _opens = 0;
    mpv_handle* _mpv = nullptr;
    std::function<void(const Event&)> _handler;

    QString _source;
    QList<Header> _headers;
    bool _loop = false;
    // A load asked for and not yet started in mpv: an END_FILE before its START_FILE
    // ends the file it replaced.
    bool _loadStarting = false;
    bool _loaded = false;
    bool _playingAnnounced = false;
    bool _paused = true;
    bool _coreIdle = true;
    CompletionPtr _loadCompletion;
    QString _lastWarning;

    std::optional<double> _position;
    std::optional<double> _lastPositionSent;
    std::optional<double> _duration;

    std::uint64_t _nextId = 1;
    std::map<std::uint64_t, CompletionPtr> _requests;
};

} // namespace calvoro

#include "platform/audio_player/mpv_audio_player.h"

#include "base/log.h"
#include "base/redact.h"
#include "platform/audio_player/mpv_library.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>
#include <vector>

namespace calvoro {

namespace {

// libmpv's functions; only reached once a player holds an mpv core, so the library
// is open.
const MpvLibrary& lib() {
    return *MpvLibrary::get();
}

// mpv's text for an error code (a fixed one when libmpv cannot be opened).
QLatin1String errorText(int error) {
    const MpvLibrary* functions = MpvLibrary::get();
    return functions ? QLatin1String(functions->error_string(error))
                     : QLatin1String("libmpv is not available");
}

// Observed properties, told apart by their reply id.
enum Observed : std::uint64_t { kTimePos = 1, kDuration, kCoreIdle, kPause };
// The hook that sees every source before mpv opens it.
constexpr std::uint64_t kOnLoadHook = 100;

// A position event at most this often (seconds of playback), and on every jump back
// (a seek or a new loop).
constexpr double kPositionStep = 0.25;

bool isHttps(const QString& source) {
    return source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Anything that names a protocol ("x://") other than HTTPS or a file is refused: mpv
// would open it with the headers (plain HTTP, or one of ffmpeg's own protocols).
bool isAllowedSource(const QString& source) {
    if (source.isEmpty()) return false;
    if (isHttps(source)) return true;
    if (source.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) return true;
    return !source.contains(QLatin1String("://"));
}

// A header line must stay one line: no CR, LF or NUL anywhere, and a name of its own.
bool isSafeHeader(const AudioPlayer::Header& header) {
    const auto clean = [](const QByteArray& text) {
        return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
    };
    return !header.first.isEmpty() && !header.first.contains(':') && !header.first.contains(' ') &&
           clean(header.first) && clean(header.second);
}

QString endReason(int reason) {
    switch (reason) {
    case MPV_END_FILE_REASON_EOF:
        return QStringLiteral("eof");
    case MPV_END_FILE_REASON_STOP:
        return QStringLiteral("stop");
    case MPV_END_FILE_REASON_QUIT:
        return QStringLiteral("quit");
    case MPV_END_FILE_REASON_ERROR:
        return QStringLiteral("error");
    case MPV_END_FILE_REASON_REDIRECT:
        return QStringLiteral("redirect");
    default:
        return QStringLiteral("other");
    }
}

// What mpv is asked to open: the path of a file as it is (mpv takes "file://" too).
QByteArray sourceArgument(const QString& source) {
    return source.toUtf8();
}

// The protocol under which mpv reads a fetched source from this process's memory.
constexpr const char* kMemoryProtocol = "calvoro-fetched";

// One reading of fetched bytes by mpv, on one of its threads.
struct MemoryReader {
    std::shared_ptr<const QByteArray> bytes;
    std::int64_t position = 0;
};

std::int64_t readMemory(void* cookie, char* buffer, std::uint64_t size) {
    auto* reader = static_cast<MemoryReader*>(cookie);
    const std::int64_t left = reader->bytes->size() - reader->position;
    const std::int64_t count =
        std::min<std::int64_t>(left, std::int64_t(std::min<std::uint64_t>(size, 1 << 20)));
    if (count <= 0) return 0;
    std::memcpy(buffer, reader->bytes->constData() + reader->position, std::size_t(count));
    reader->position += count;
    return count;
}

std::int64_t seekMemory(void* cookie, std::int64_t offset) {
    auto* reader = static_cast<MemoryReader*>(cookie);
    if (offset < 0 || offset > reader->bytes->size()) return MPV_ERROR_GENERIC;
    reader->position = offset;
    return offset;
}

std::int64_t memorySize(void* cookie) {
    return static_cast<MemoryReader*>(cookie)->bytes->size();
}

void closeMemory(void* cookie) {
    delete static_cast<MemoryReader*>(cookie);
}

} // namespace

int MpvAudioPlayer::_openMemory(void* memory, char* uri, mpv_stream_cb_info* info) {
    auto* source = static_cast<Memory*>(memory);
    std::shared_ptr<const QByteArray> bytes;
    {
        const std::lock_guard<std::mutex> held(source->lock);
        // Only the bytes of the current source, under their own name.
        if (!source->bytes || source->name != QByteArray(uri)) return MPV_ERROR_LOADING_FAILED;
        bytes = source->bytes;
    }
    info->cookie = new MemoryReader{std::move(bytes)};
    info->read_fn = readMemory;
    info->seek_fn = seekMemory;
    info->size_fn = memorySize;
    info->close_fn = closeMemory;
    return 0;
}

MpvAudioPlayer::MpvAudioPlayer(Options options) : _options(std::move(options)) {
    if (!MpvLibrary::get()) return; // logged once, by the opening
    mpv_handle* mpv = lib().create();
    if (!mpv) {
        // mpv refuses to start under a LC_NUMERIC other than "C".
        Log::warning(logcat::media(), QStringLiteral("audio player: libmpv did not start"));
        return;
    }
    const auto option = [mpv](const char* name, const QByteArray& value) {
        const int error = lib().set_option_string(mpv, name, value.constData());
        if (error < 0)
            Log::warning(
                logcat::media(),
                QStringLiteral("audio player: option %1: %2").arg(QLatin1String(name), errorText(error)));
        return error >= 0;
    };
    bool ok = option("vo", "null") && option("video", "no") && option("idle", "yes") &&
              option("terminal", "no") && option("input-default-bindings", "no") &&
              option("load-scripts", "no") && option("ytdl", "no") && option("tls-verify", "yes") &&
              // The header fields (a bearer) go with every request mpv makes for a
              // source; a redirect could take them to another host.
              option("stream-lavf-o", "max_redirects=0") && option("audio-client-name", "calvoro") &&
              option("pause", "yes");
    if (ok && !_options.audioOutput.isEmpty()) ok = option("ao", _options.audioOutput.toUtf8());
    if (ok) ok = lib().request_log_messages(mpv, "warn") >= 0;
    if (ok) ok = lib().initialize(mpv) >= 0;
    if (ok)
        ok = lib().observe_property(mpv, kTimePos, "time-pos", MPV_FORMAT_DOUBLE) >= 0 &&
             lib().observe_property(mpv, kDuration, "duration", MPV_FORMAT_DOUBLE) >= 0 &&
             lib().observe_property(mpv, kCoreIdle, "core-idle", MPV_FORMAT_FLAG) >= 0 &&
             lib().observe_property(mpv, kPause, "pause", MPV_FORMAT_FLAG) >= 0 &&
             // A source can lead mpv elsewhere (a playlist in the body): only the
             // source given to open() is opened, with or without header fields.
             lib().hook_add(mpv, kOnLoadHook, "on_load", 0) >= 0 &&
             lib().stream_cb_add_ro(mpv, kMemoryProtocol, &_memory, &MpvAudioPlayer::_openMemory) >= 0;
    if (!ok) {
        Log::warning(logcat::media(), QStringLiteral("audio player: libmpv could not be set up"));
        lib().terminate_destroy(mpv);
        return;
    }
    _mpv = mpv;
    // Called on one of mpv's threads, which must not call back into mpv: the events
    // are read on the main thread. The hop is dropped when the player is gone (mpv is
    // destroyed, and no longer wakes anyone, before this object is).
    lib().set_wakeup_callback(
        _mpv,
        [](void* context) {
            auto* self = static_cast<MpvAudioPlayer*>(context);
            QMetaObject::invokeMethod(
                self, [self] { self->_drain(); }, Qt::QueuedConnection);
        },
        this);
}

bool MpvAudioPlayer::loadLibrary() {
    return MpvLibrary::get() != nullptr;
}

MpvAudioPlayer::~MpvAudioPlayer() {
    _handler = nullptr;
    _destroy();
}

void MpvAudioPlayer::_destroy() {
    if (!_mpv) return;
    mpv_handle* mpv = _mpv;
    _mpv = nullptr;
    lib().set_wakeup_callback(mpv, nullptr, nullptr);
    lib().terminate_destroy(mpv);
    _loaded = false;
    _failAll();
}

MpvAudioPlayer::CompletionPtr MpvAudioPlayer::_pending(std::uint64_t* id) {
    // Ids above the observed properties' so that the two never meet.
    *id = 1000 + _nextId++;
    auto completion = std::make_shared<PendingResult>();
    _requests.emplace(*id, completion);
    return completion;
}

MpvAudioPlayer::CompletionPtr MpvAudioPlayer::_command(std::initializer_list<const char*> arguments) {
    if (!_mpv) return PendingResult::completed(MPV_ERROR_UNINITIALIZED);
    std::vector<const char*> argv(arguments);
    argv.push_back(nullptr);
    std::uint64_t id = 0;
    CompletionPtr completion = _pending(&id);
    const int error = lib().command_async(_mpv, id, argv.data());
    if (error < 0) _settle(id, error);
    return completion;
}

MpvAudioPlayer::CompletionPtr MpvAudioPlayer::_setFlag(const char* name, bool value) {
    if (!_mpv) return PendingResult::completed(MPV_ERROR_UNINITIALIZED);
    int flag = value ? 1 : 0;
    std::uint64_t id = 0;
    CompletionPtr completion = _pending(&id);
    const int error = lib().set_property_async(_mpv, id, name, MPV_FORMAT_FLAG, &flag);
    if (error < 0) _settle(id, error);
    return completion;
}

void MpvAudioPlayer::_settle(CompletionPtr& completion, int error) {
    if (!completion) return;
    CompletionPtr done = std::move(completion);
    completion.reset();
    done->settle(error);
}

void MpvAudioPlayer::_settle(std::uint64_t id, int error) {
    const auto it = _requests.find(id);
    if (it == _requests.end()) return;
    CompletionPtr completion = std::move(it->second);
    _requests.erase(it);
    _settle(completion, error);
}

void MpvAudioPlayer::_failAll() {
    std::map<std::uint64_t, CompletionPtr> requests = std::move(_requests);
    _requests.clear();
    for (auto& [id, completion] : requests)
        _settle(completion, MPV_ERROR_UNINITIALIZED);
    _settle(_loadCompletion, MPV_ERROR_UNINITIALIZED);
}

QString MpvAudioPlayer::mpvProperty(const char* name) const {
    if (!_mpv) return {};
    char* value = lib().get_property_string(_mpv, name);
    if (!value) return {};
    const QString text = QString::fromUtf8(value);
    lib().free(value);
    return text;
}

QString MpvAudioPlayer::caBundleFile(const QString& folder) {
    // Qt trusts the system's roots (loaded on demand, so not listed in the default
    // configuration) and whatever was added to the default configuration.
    static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    static QList<QSslCertificate> written;
    static QString writtenPath;
    QList<QSslCertificate> roots = system;
    QSet<QByteArray> seen;
    for (const QSslCertificate& root : std::as_const(roots))
        seen.insert(root.digest(QCryptographicHash::Sha256));
    for (const QSslCertificate& added : QSslConfiguration::defaultConfiguration().caCertificates())
        if (!seen.contains(added.digest(QCryptographicHash::Sha256))) {
            seen.insert(added.digest(QCryptographicHash::Sha256));
            roots.append(added);
        }
    const QString dir =
        folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) : folder;
    const QString path = QDir(dir).filePath(QStringLiteral("tls-roots.pem"));
    if (path == writtenPath && roots == written && QFile::exists(path)) return path;
    if (!QDir().mkpath(dir)) return {};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    for (const QSslCertificate& root : std::as_const(roots))
        file.write(root.toPem());
    if (!file.commit()) return {};
    written = roots;
    writtenPath = path;
    return path;
}

MpvAudioPlayer::CompletionPtr MpvAudioPlayer::_load() {
    _settle(_loadCompletion, MPV_ERROR_GENERIC); // a newer load replaces an unfinished one
    if (!_mpv) return PendingResult::completed(MPV_ERROR_UNINITIALIZED);

    // The header fields as a list node: a value may hold commas, which the option's
    // text form would split on. None for fetched bytes.
    const bool fetched = _memory.bytes != nullptr;
    std::vector<QByteArray> lines;
    if (!fetched)
        for (const Header& header : std::as_const(_headers))
            lines.push_back(header.first + ": " + header.second);
    std::vector<mpv_node> items(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        items[i].format = MPV_FORMAT_STRING;
        items[i].u.string = lines[i].data();
    }
    mpv_node_list list{};
    list.num = static_cast<int>(items.size());
    list.values = items.data();
    mpv_node headers{};
    headers.format = MPV_FORMAT_NODE_ARRAY;
    headers.u.list = &list;
    if (lib().set_property(_mpv, "http-header-fields", MPV_FORMAT_NODE, &headers) < 0)
        return PendingResult::completed(MPV_ERROR_OPTION_ERROR);

    QByteArray caFile;
    if (isHttps(_source) && !fetched) {
        caFile = caBundleFile(_options.tlsFolder).toUtf8();
        if (caFile.isEmpty()) return PendingResult::completed(MPV_ERROR_LOADING_FAILED);
    }
    if (lib().set_property_string(_mpv, "tls-ca-file", caFile.constData()) < 0 ||
        lib().set_property_string(_mpv, "loop-file", _loop ? "inf" : "no") < 0)
        return PendingResult::completed(MPV_ERROR_OPTION_ERROR);
    int paused = 1;
    if (lib().set_property(_mpv, "pause", MPV_FORMAT_FLAG, &paused) < 0)
        return PendingResult::completed(MPV_ERROR_OPTION_ERROR);

    _loaded = false;
    _playingAnnounced = false;
    _position.reset();
    _lastPositionSent.reset();
    _duration.reset();
    _lastWarning.clear();
    _loadStarting = true;
    auto completion = std::make_shared<PendingResult>();
    _loadCompletion = completion;
    const QByteArray source = _loadName();
    CompletionPtr command = _command({"loadfile", source.constData(), "replace"});
    if (command->done && command->error < 0) {
        _loadStarting = false;
        _settle(_loadCompletion, command->error);
    }
    return completion;
}

QCoro::Task<bool> MpvAudioPlayer::open(const QString& source, const QList<Header>& headers) {
    if (!_mpv) {
        _emit(EventType::Error, QStringLiteral("the audio back end is not available"));
        co_return false;
    }
    if (!isAllowedSource(source)) {
        _emit(EventType::Error, QStringLiteral("only files and https addresses are played"));
        co_return false;
    }
    for (const Header& header : headers)
        if (!isSafeHeader(header)) {
            _emit(EventType::Error, QStringLiteral("a header field is not a single line"));
            co_return false;
        }
    // Copies: the caller's arguments may be gone once the fetch has been waited for.
    const QString wanted = source;
    const QList<Header> fields = headers;
    const std::uint64_t open = ++_opens;
    {
        // The bytes of an earlier source are not read again.
        const std::lock_guard<std::mutex> held(_memory.lock);
        _memory.bytes.reset();
        _memory.name.clear();
    }
    if (isHttps(source) && _options.fetch) {
        QPointer<MpvAudioPlayer> self(this);
        auto fetching = _options.fetch(wanted, fields);
        Fetched fetched = co_await std::move(fetching);
        if (!self || !_mpv || _opens != open) co_return false;
        if (!fetched.body) {
            _source = wanted;
            _headers.clear();
            _emit(EventType::Error, QStringLiteral("cannot fetch: ") + fetched.error);
            co_return false;
        }
        const std::lock_guard<std::mutex> held(_memory.lock);
        _memory.bytes = std::make_shared<const QByteArray>(std::move(*fetched.body));
        _memory.name = QByteArray(kMemoryProtocol) + "://" + QByteArray::number(open);
    }
    _source = wanted;
    _headers = fields;
    CompletionPtr load = _load();
    if (load->done && load->error < 0)
        _emit(EventType::Error, QStringLiteral("cannot open: ") + errorText(load->error));
    const int error = co_await Wait{load};
    co_return error >= 0;
}

void MpvAudioPlayer::setLoop(bool loop) {
    _loop = loop;
    if (_mpv) lib().set_property_string(_mpv, "loop-file", loop ? "inf" : "no");
}

QCoro::Task<bool> MpvAudioPlayer::play() {
    if (!_mpv || _source.isEmpty()) co_return false;
    if (!_loaded) {
        // Stopped or played to its end: the same source again, from its start.
        QPointer<MpvAudioPlayer> self(this);
        CompletionPtr load = _load();
        const int error = co_await Wait{load};
        if (error < 0 || !self || !self->_mpv) co_return false;
    }
    CompletionPtr set = _setFlag("pause", false);
    const int error = co_await Wait{set};
    co_return error >= 0;
}

QCoro::Task<bool> MpvAudioPlayer::pause() {
    if (!_mpv || !_loaded) co_return false;
    CompletionPtr set = _setFlag("pause", true);
    const int error = co_await Wait{set};
    co_return error >= 0;
}

QCoro::Task<bool> MpvAudioPlayer::seek(double seconds) {
    if (!_mpv || !_loaded) co_return false;
    const QByteArray position = QByteArray::number(seconds, 'f', 3);
    CompletionPtr command = _command({"seek", position.constData(), "absolute"});
    const int error = co_await Wait{command};
    co_return error >= 0;
}

QCoro::Task<bool> MpvAudioPlayer::stop() {
    if (!_mpv) co_return false;
    _loadStarting = false;
    _settle(_loadCompletion, MPV_ERROR_GENERIC);
    _loaded = false;
    CompletionPtr command = _command({"stop"});
    const int error = co_await Wait{command};
    co_return error >= 0;
}

QCoro::Task<> MpvAudioPlayer::release() {
    _destroy();
    co_return;
}

QByteArray MpvAudioPlayer::_loadName() const {
    // Only this (main) thread writes the name: reading it here needs no lock.
    if (_memory.bytes) return _memory.name;
    return sourceArgument(_source);
}

void MpvAudioPlayer::_emit(EventType type, const QString& message) {
    if (type == EventType::Error)
        Log::debug(logcat::media(),
                   QStringLiteral("audio player: ") + redactUrl(_source) + QStringLiteral(": ") + message);
    if (_handler) _handler(Event{type, message});
}

void MpvAudioPlayer::_announcePlaying() {
    // Loaded, not paused and the core running: audio is going out. mpv reports the
    // pause and the core's state apart, in either order.
    if (!_loaded || _paused || _coreIdle || _playingAnnounced) return;
    _playingAnnounced = true;
    _emit(EventType::Playing);
}

void MpvAudioPlayer::_drain() {
    QPointer<MpvAudioPlayer> self(this);
    while (self && _mpv) {
        mpv_event* event = lib().wait_event(_mpv, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) break;
        _handle(event);
    }
}

void MpvAudioPlayer::_handle(mpv_event* event) {
    switch (event->event_id) {
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<mpv_event_log_message*>(event->data);
        _lastWarning = QString::fromUtf8(message->text).trimmed();
        break;
    }
    case MPV_EVENT_COMMAND_REPLY:
    case MPV_EVENT_SET_PROPERTY_REPLY:
        _settle(event->reply_userdata, event->error);
        break;
    case MPV_EVENT_HOOK: {
        const auto* hook = static_cast<mpv_event_hook*>(event->data);
        if (event->reply_userdata == kOnLoadHook &&
            mpvProperty("stream-open-filename") != QString::fromUtf8(_loadName())) {
            Log::debug(logcat::media(), QStringLiteral("audio player: a source led elsewhere; not opened"));
            lib().set_property_string(_mpv, "stream-open-filename", "");
            lib().set_property_string(_mpv, "http-header-fields", "");
        }
        // mpv waits for this before it opens anything.
        lib().hook_continue(_mpv, hook->id);
        break;
    }
    case MPV_EVENT_START_FILE:
        _loadStarting = false;
        break;
    case MPV_EVENT_FILE_LOADED:
        if (_loadStarting) break;
        _loaded = true;
        _settle(_loadCompletion, 0);
        _emit(EventType::Loaded);
        break;
    case MPV_EVENT_END_FILE: {
        if (_loadStarting) break; // the end of the file that a new load replaced
        const auto* end = static_cast<mpv_event_end_file*>(event->data);
        _loaded = false;
        _playingAnnounced = false;
        if (end->reason == MPV_END_FILE_REASON_ERROR) {
            QString message = errorText(end->error);
            if (!_lastWarning.isEmpty()) message += QStringLiteral(": ") + _lastWarning;
            _settle(_loadCompletion, end->error < 0 ? end->error : MPV_ERROR_LOADING_FAILED);
            _emit(EventType::Error, message);
        } else if (end->reason == MPV_END_FILE_REASON_EOF && !_loadCompletion) {
            _emit(EventType::Ended);
        } else {
            // Stopped, or ended before it was loaded (no audio in it).
            if (_loadCompletion) {
                _settle(_loadCompletion, MPV_ERROR_LOADING_FAILED);
                _emit(EventType::Error,
                      QStringLiteral("nothing to play (") + endReason(end->reason) + QStringLiteral(")"));
            }
        }
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<mpv_event_property*>(event->data);
        if (event->reply_userdata == kTimePos || event->reply_userdata == kDuration) {
            std::optional<double> value;
            if (property->format == MPV_FORMAT_DOUBLE) value = *static_cast<double*>(property->data);
            if (event->reply_userdata == kDuration) {
                _duration = value;
                break;
            }
            _position = value;
            if (!value || !_loaded) break;
            if (!_lastPositionSent || *value < *_lastPositionSent ||
                *value - *_lastPositionSent >= kPositionStep) {
                _lastPositionSent = value;
                _emit(EventType::Position);
            }
        } else if (property->format == MPV_FORMAT_FLAG) {
            const bool flag = *static_cast<int*>(property->data) != 0;
            if (event->reply_userdata == kPause) {
                _paused = flag;
                if (flag && _loaded && _playingAnnounced) {
                    _playingAnnounced = false;
                    _emit(EventType::Paused);
                    break;
                }
            } else if (event->reply_userdata == kCoreIdle) {
                _coreIdle = flag;
            }
            _announcePlaying();
        }
        break;
    }
    default:
        break;
    }
}

} // namespace calvoro

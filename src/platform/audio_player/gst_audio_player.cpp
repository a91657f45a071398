/*
 * Plays one local file at a time through a GStreamer pipeline, rebuilt for each load. open(), or
 * play() after a stop or an end, calls _load(), which brings the pipeline to PAUSED and returns a
 * result to wait for. The bus watch passes messages to _handle() on the main thread, where the
 * load is settled and state changes become events. _wantPlaying holds what the caller asked for
 * and _playingAnnounced what the handler was last told; comparing them keeps passing state changes
 * quiet. _teardown() drops the pipeline but keeps the path, so the sound can be loaded again.
 */
#include "platform/audio_player/gst_audio_player.h"

#include "base/log.h"
#include "platform/webrtc/gst_runtime.h"

#include <QPointer>
#include <QUrl>

#include <gst/gst.h>

namespace calvoro {

namespace {

// A position event this often while playing.
constexpr int kPositionTickMs = 250;
// A local file prerolls in milliseconds; this much means it never will.
constexpr int kLoadBoundMs = 5000;

// The file a source names; empty for anything else (a network address, nothing).
QString localPath(const QString& source) {
    // This check comes first because a file URL contains "://" as well. QUrl also decodes the
    // path: "a%20b.ogg" becomes "a b.ogg".
    if (source.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) return QUrl(source).toLocalFile();
    if (source.contains(QLatin1String("://"))) return {};
    return source;
}

// decodebin's decoded stream, on a streaming thread: its audio goes to the converter.
void linkDecoded(GstElement*, GstPad* pad, gpointer data) {
    // A new pad may have no negotiated caps yet; the query then tells what it could carry. The
    // size is checked before the first structure is read, as empty or ANY caps have none.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const bool audio = caps && gst_caps_get_size(caps) > 0 &&
                       g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/");
    if (caps) gst_caps_unref(caps);
    if (!audio) return;
    GstPad* sink = gst_element_get_static_pad(static_cast<GstElement*>(data), "sink");
    // The first audio stream takes the converter's only input; further ones stay unlinked.
    if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

// The sound server lists the stream under the program's name, as it lists the calls'.
void nameClient(GstBin*, GstBin*, GstElement* element, gpointer) {
    // Elements of many kinds pass through here, and GObject warns when a property that does not
    // exist is set.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "client-name"))
        g_object_set(element, "client-name", "Calvoro", nullptr);
}

// Parsing hands over both the error and the debug text, so both are freed here. The debug text
// goes to the log only.
QString messageText(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("playback failed");
    if (debug) Log::debug(logcat::media(), QStringLiteral("sound player: ") + QString::fromUtf8(debug));
    g_clear_error(&error);
    g_free(debug);
    return text;
}

} // namespace

GstAudioPlayer::GstAudioPlayer(Options options) : _options(std::move(options)) {
    _usable = platform::ensureGStreamer();
    _positionTicks.setInterval(kPositionTickMs);
    QObject::connect(&_positionTicks, &QTimer::timeout, this, [this] {
        // play() starts the ticks before the pipeline is really playing, so they stay silent until
        // Playing has been announced.
        if (_loaded && _playingAnnounced) _emit(EventType::Position);
    });
    _loadBound.setSingleShot(true);
    _loadBound.setInterval(kLoadBoundMs);
    QObject::connect(&_loadBound, &QTimer::timeout, this, [this] {
        if (_pendingLoad && !_loaded) _fail(QStringLiteral("the sound did not load"));
    });
}

// The handler goes first, so no event reaches the owner during destruction. A waiting open() or
// play() is completed with false, a result after which neither touches the player again.
GstAudioPlayer::~GstAudioPlayer() {
    _handler = nullptr;
    _teardown();
    _settle(false);
}

GstAudioPlayer::Load GstAudioPlayer::_load() {
    _settle(false); // a newer load replaces an unfinished one
    _teardown();
    auto load = std::make_shared<PendingResult>();
    // The local copy is what gets returned: a failure below settles and clears the member, and the
    // caller must still receive that settled result.
    _pendingLoad = load;
    _loaded = false;
    _playingAnnounced = false;
    _duration.reset();

    const QByteArray sinkFactory =
        _options.sink.isEmpty() ? QByteArray("autoaudiosink") : _options.sink.toUtf8();
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make("filesrc", nullptr);
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* sink = gst_element_factory_make(sinkFactory.constData(), nullptr);
    if (!source || !decode || !convert || !resample || !sink) {
        // New elements carry a floating reference. Sinking it makes it ours, and the unref then
        // frees the element.
        for (GstElement* element : {source, decode, convert, resample, sink})
            if (element) gst_object_unref(gst_object_ref_sink(element));
        gst_object_unref(pipeline);
        _fail(QStringLiteral("a GStreamer element is missing (filesrc, decodebin, audioconvert, "
                             "audioresample or ") +
              QString::fromUtf8(sinkFactory) + QLatin1Char(')'));
        return load;
    }
    g_object_set(source, "location", _path.toUtf8().constData(), nullptr);
    // The bin now owns the elements, so from here dropping the pipeline frees them too.
    gst_bin_add_many(GST_BIN(pipeline), source, decode, convert, resample, sink, nullptr);
    // decodebin has no output pad until it has recognised the data, so the chain is linked in two
    // halves and linkDecoded() joins them later.
    if (!gst_element_link(source, decode) || !gst_element_link_many(convert, resample, sink, nullptr)) {
        gst_object_unref(pipeline);
        _fail(QStringLiteral("the sound's elements do not link"));
        return load;
    }
    // The converter lives as long as the pipeline, which outlives its streaming threads.
    g_signal_connect(decode, "pad-added", G_CALLBACK(linkDecoded), convert);
    // Connected before the pipeline leaves NULL, because autoaudiosink chooses and adds its real
    // sink during that change.
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(nameClient), nullptr);

    _pipeline = pipeline;
    GstBus* bus = gst_element_get_bus(pipeline);
    // Removed in _teardown() before the player goes, so `this` is always alive here.
    _busWatch = gst_bus_add_watch(bus, &GstAudioPlayer::_onBusMessage, this);
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        // A file that cannot be opened fails at once; the reason is already on the bus.
        GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        const QString text = error ? messageText(error) : QStringLiteral("cannot open the sound");
        if (error) gst_message_unref(error);
        gst_object_unref(bus);
        _fail(text);
        return load;
    }
    gst_object_unref(bus);
    _loadBound.start();
    return load;
}

// Ends the pending load, if there is one, and its time limit. The member is cleared before
// settle() runs, so whatever that sets off sees no load pending. The waiters read 0 as success and
// -1 as failure.
void GstAudioPlayer::_settle(bool ok) {
    _loadBound.stop();
    if (!_pendingLoad) return;
    Load load = std::move(_pendingLoad);
    _pendingLoad.reset();
    load->settle(ok ? 0 : -1);
}

// Can be called repeatedly, as the watch and the pipeline are cleared once released. _wantPlaying
// and a pending load are left to the caller.
void GstAudioPlayer::_teardown() {
    _positionTicks.stop();
    if (_busWatch) {
        g_source_remove(_busWatch);
        _busWatch = 0;
    }
    if (_pipeline) {
        // Synchronous to NULL: the sound server's stream is closed when this returns.
        gst_element_set_state(_pipeline, GST_STATE_NULL);
        gst_object_unref(_pipeline);
        _pipeline = nullptr;
    }
    _loaded = false;
    _playingAnnounced = false;
}

// The event comes last, when the player is already back in its unloaded state, so the handler may
// open another sound.
void GstAudioPlayer::_fail(const QString& message) {
    _teardown();
    _wantPlaying = false;
    _settle(false);
    _emit(EventType::Error, message);
}

QCoro::Task<bool> GstAudioPlayer::open(const QString& source, const QList<Header>&) {
    if (!_usable) {
        _emit(EventType::Error, QStringLiteral("the audio back end is not available"));
        co_return false;
    }
    const QString path = localPath(source);
    if (path.isEmpty()) {
        _emit(EventType::Error, QStringLiteral("only local files are played"));
        co_return false;
    }
    // Reached only by an accepted source; a refused one leaves the current sound as it was.
    _path = path;
    _wantPlaying = false;
    Load load = _load();
    co_return co_await PendingWait{load} >= 0;
}

QCoro::Task<bool> GstAudioPlayer::play() {
    if (!_usable || _path.isEmpty()) co_return false;
    QPointer<GstAudioPlayer> self(this);
    if (!_loaded) {
        // Stopped or played to its end: the same file again, from its start.
        Load load = _pendingLoad ? _pendingLoad : _load();
        const bool loaded = co_await PendingWait{load} >= 0;
        // The player may have been stopped, released or destroyed during the wait, so self is
        // tested before anything is read through it.
        if (!loaded || !self || !self->_pipeline || !self->_loaded) co_return false;
    }
    // Set before the state change, because _handle() announces Playing only while it is set.
    self->_wantPlaying = true;
    if (gst_element_set_state(self->_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        self->_wantPlaying = false;
        co_return false; // the bus says why
    }
    self->_positionTicks.start();
    co_return true;
}

QCoro::Task<bool> GstAudioPlayer::pause() {
    if (!_usable || !_loaded) co_return false;
    // With this cleared, _handle() takes the coming change to PAUSED for a requested one and
    // announces it.
    _wantPlaying = false;
    _positionTicks.stop();
    co_return gst_element_set_state(_pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
}

QCoro::Task<bool> GstAudioPlayer::seek(double seconds) {
    if (!_usable || !_loaded || seconds < 0) co_return false;
    // GStreamer counts in nanoseconds: 1.5 seconds becomes 1500000000.
    const auto at = static_cast<gint64>(seconds * GST_SECOND);
    const bool ok = gst_element_seek_simple(_pipeline, GST_FORMAT_TIME,
                                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at);
    // Sent here because the ticks do not run while paused.
    if (ok) _emit(EventType::Position);
    co_return ok;
}

// Asks the pipeline until it gets a positive length, then keeps it: 2500000000 is stored as 2.5.
// The stored value outlasts _teardown() and is dropped by the next load.
std::optional<double> GstAudioPlayer::duration() const {
    gint64 length = 0;
    if (!_duration && _pipeline && _loaded &&
        gst_element_query_duration(_pipeline, GST_FORMAT_TIME, &length) && length > 0)
        _duration = static_cast<double>(length) / GST_SECOND;
    return _duration;
}

std::optional<double> GstAudioPlayer::position() const {
    gint64 at = 0;
    if (!_pipeline || !_loaded || !gst_element_query_position(_pipeline, GST_FORMAT_TIME, &at)) return {};
    return static_cast<double>(at) / GST_SECOND;
}

// The path is kept, so a later play() loads the file again from its start. A load still waited for
// completes with false.
QCoro::Task<bool> GstAudioPlayer::stop() {
    if (!_usable) co_return false;
    _wantPlaying = false;
    _teardown();
    _settle(false);
    co_return true;
}

QCoro::Task<> GstAudioPlayer::release() {
    // With this off, later calls to open(), play(), pause(), seek() and stop() return false.
    _usable = false;
    _wantPlaying = false;
    _teardown();
    _settle(false);
    co_return;
}

int GstAudioPlayer::_onBusMessage(GstBus*, GstMessage* message, void* data) {
    static_cast<GstAudioPlayer*>(data)->_handle(message);
    // If _handle() tore the pipeline down, the watch is already removed and this value changes
    // nothing. The player may be gone by now, so it is not touched.
    return G_SOURCE_CONTINUE;
}

void GstAudioPlayer::_handle(GstMessage* message) {
    // Every branch emits last: the handler may release or drop the player.
    const bool fromPipeline = GST_MESSAGE_SRC(message) == GST_OBJECT(_pipeline);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        _fail(messageText(message));
        break;
    case GST_MESSAGE_ASYNC_DONE: {
        // Prerolled: the first one ends a load (later ones follow seeks).
        if (!fromPipeline || !_pendingLoad || _loaded) break;
        // Set before settling, because play() checks it after its wait.
        _loaded = true;
        // Called to store the length before Loaded is sent; the result itself is not needed.
        duration();
        _settle(true);
        _emit(EventType::Loaded);
        break;
    }
    case GST_MESSAGE_DURATION_CHANGED:
        _duration.reset();
        duration();
        break;
    case GST_MESSAGE_STATE_CHANGED: {
        // The elements inside post their own state changes on the same bus; only the pipeline's
        // count.
        if (!fromPipeline || !_loaded) break;
        GstState old = GST_STATE_NULL;
        GstState now = GST_STATE_NULL;
        gst_message_parse_state_changed(message, &old, &now, nullptr);
        // A flushing seek or a loop passes through PAUSED on its own: only a pause
        // asked for is announced.
        if (now == GST_STATE_PLAYING && _wantPlaying && !_playingAnnounced) {
            _playingAnnounced = true;
            _emit(EventType::Playing);
        } else if (now == GST_STATE_PAUSED && old == GST_STATE_PLAYING && !_wantPlaying &&
                   _playingAnnounced) {
            _playingAnnounced = false;
            _emit(EventType::Paused);
        }
        break;
    }
    case GST_MESSAGE_EOS:
        // A loop flushes back to 0 and keeps the pipeline, with no event. If that seek fails, the
        // sound ends as it would without a loop.
        if (_loop && gst_element_seek_simple(_pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0)) break;
        _wantPlaying = false;
        _teardown();
        _emit(EventType::Ended);
        break;
    default:
        break;
    }
}

void GstAudioPlayer::_emit(EventType type, const QString& message) {
    if (type == EventType::Error)
        Log::debug(logcat::media(),
                   QStringLiteral("sound player: ") + _path + QStringLiteral(": ") + message);
    // The handler runs inside this call and may destroy the player, so nothing follows it.
    if (_handler) _handler(Event{type, message});
}

} // namespace calvoro

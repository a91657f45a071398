#include "platform/webrtc/media_devices.h"

#include "base/log.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>

#include <glib.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/glib-mainloop.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace calvoro::platform {

namespace {

// Plugging a card announces its sink, its source and their monitors one by one; one
// look at the list after the burst gives one notification.
constexpr guint kSettleMs = 50;
// The first list is waited for, as long as a local server could take to answer.
constexpr qint64 kFirstListMs = 3000;
// A server that went (a restart, a crash) is first looked for again after this, then
// less and less often.
constexpr guint kReconnectMs = 2000;

QString text(const gchar* value) {
    return value ? QString::fromUtf8(value) : QString();
}

bool isMonitorSource(const SoundDeviceFacts& device) {
    return device.properties.value(QStringLiteral("device.class")) == QLatin1String("monitor") ||
           device.name.endsWith(QLatin1String(".monitor"));
}

// The keys under which PulseAudio names the card a device belongs to, the most
// specific first; every sink and source of one card carries the same value.
QString cardOf(const SoundDeviceFacts& device) {
    static const char* const keys[] = {"device.bus_path", "sysfs.path", "bluez.path"};
    for (const char* key : keys) {
        const QString value = device.properties.value(QLatin1String(key));
        if (!value.isEmpty()) return value;
    }
    const QString alsaCard = device.properties.value(QStringLiteral("alsa.card"));
    if (!alsaCard.isEmpty()) return QStringLiteral("alsa.card:") + alsaCard;
    return {};
}

// A filter device sits on another one (a virtual source on a sink's monitor, an echo
// canceller on a card): it belongs with what it filters. Chains are followed a few
// steps, never round a loop.
QString groupOf(const SoundDeviceFacts& device, const QHash<QString, const SoundDeviceFacts*>& byName) {
    const SoundDeviceFacts* current = &device;
    for (int step = 0; step < 8; ++step) {
        const QString card = cardOf(*current);
        if (!card.isEmpty()) return card;
        QString master = current->properties.value(QStringLiteral("device.master_device"));
        if (master.isEmpty()) break;
        // The monitor of a sink stands for the sink.
        if (master.endsWith(QLatin1String(".monitor"))) master.chop(int(qstrlen(".monitor")));
        const SoundDeviceFacts* next = byName.value(master);
        if (!next) return master;
        if (next == current) break;
        current = next;
    }
    return current->name;
}

} // namespace

std::vector<sip::MediaDeviceInfo> describeDevices(const std::vector<SoundDeviceFacts>& devices) {
    QHash<QString, const SoundDeviceFacts*> byName;
    for (const SoundDeviceFacts& device : devices)
        if (!device.name.isEmpty() && !byName.contains(device.name)) byName.insert(device.name, &device);

    std::vector<sip::MediaDeviceInfo> inputs;
    std::vector<sip::MediaDeviceInfo> outputs;
    QSet<QString> seenInputs;
    QSet<QString> seenOutputs;
    for (const SoundDeviceFacts& device : devices) {
        if (device.name.isEmpty()) continue;
        if (device.isInput && isMonitorSource(device)) continue;
        // A name is an id: a second device under the same name could not be chosen.
        QSet<QString>& seen = device.isInput ? seenInputs : seenOutputs;
        if (seen.contains(device.name)) continue;
        seen.insert(device.name);

        sip::MediaDeviceInfo info;
        info.deviceId = device.name;
        info.groupId = groupOf(device, byName);
        info.kind = QLatin1String(device.isInput ? sip::kAudioInputKind : sip::kAudioOutputKind);
        info.label = device.displayName;
        info.isDefault = device.isDefault;
        info.bus = device.properties.value(QStringLiteral("device.bus"));
        (device.isInput ? inputs : outputs).push_back(std::move(info));
    }
    inputs.insert(inputs.end(), std::make_move_iterator(outputs.begin()),
                  std::make_move_iterator(outputs.end()));
    return inputs;
}

// One look at a connected server: its defaults, its sinks and its sources, then
// `done` with their description, or with nothing when the server did not answer.
// Its questions end with the context: disconnecting cancels them uncalled.
class SoundServerListing {
public:
    using Done = std::function<void(std::optional<std::vector<sip::MediaDeviceInfo>>)>;

    // Asks on `context`; `done` comes from libpulse's callbacks, and is the last
    // thing this does, so it may start the next look.
    void start(pa_context* context, Done done) {
        _facts.clear();
        _defaultSink.clear();
        _defaultSource.clear();
        _failed = false;
        _pending = 0;
        _done = std::move(done);
        ask(pa_context_get_server_info(context, &SoundServerListing::onServer, this));
        ask(pa_context_get_sink_info_list(context, &SoundServerListing::onSink, this));
        ask(pa_context_get_source_info_list(context, &SoundServerListing::onSource, this));
        if (_pending < 3) {
            _failed = true;
            if (_pending == 0) finish();
        }
    }

private:
    void ask(pa_operation* operation) {
        if (!operation) return;
        ++_pending;
        pa_operation_unref(operation);
    }

    template <typename Info> void take(const Info* info, bool isInput) {
        SoundDeviceFacts facts;
        facts.isInput = isInput;
        facts.name = text(info->name);
        facts.displayName = text(info->description);
        void* state = nullptr;
        while (const char* key = pa_proplist_iterate(info->proplist, &state))
            if (const char* value = pa_proplist_gets(info->proplist, key))
                facts.properties.insert(text(key), text(value));
        _facts.push_back(std::move(facts));
    }

    static void onServer(pa_context*, const pa_server_info* info, void* data) {
        auto* self = static_cast<SoundServerListing*>(data);
        if (info) {
            self->_defaultSink = text(info->default_sink_name);
            self->_defaultSource = text(info->default_source_name);
        } else {
            self->_failed = true;
        }
        self->partDone();
    }

    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
        static_cast<SoundServerListing*>(data)->onDevice(info, eol, false);
    }

    static void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
        static_cast<SoundServerListing*>(data)->onDevice(info, eol, true);
    }

    template <typename Info> void onDevice(const Info* info, int eol, bool isInput) {
        if (eol == 0) {
            if (info) take(info, isInput);
            return;
        }
        if (eol < 0) _failed = true;
        partDone();
    }

    void partDone() {
        if (--_pending == 0) finish();
    }

    void finish() {
        std::optional<std::vector<sip::MediaDeviceInfo>> result;
        if (!_failed) {
            for (SoundDeviceFacts& device : _facts)
                device.isDefault = device.name == (device.isInput ? _defaultSource : _defaultSink);
            result = describeDevices(_facts);
        }
        const Done done = std::move(_done);
        _done = nullptr;
        if (done) done(std::move(result));
    }

    std::vector<SoundDeviceFacts> _facts;
    QString _defaultSink;
    QString _defaultSource;
    bool _failed = false;
    int _pending = 0;
    Done _done;
};

namespace {

// The list as it is now, from a connection of its own that this waits on (at most
// kFirstListMs): the first list is there as soon as the object is, as the interface
// wants. Nothing when there is no server or it did not answer in time.
std::optional<std::vector<sip::MediaDeviceInfo>> listNow() {
    struct Wait {
        SoundServerListing listing;
        std::optional<std::vector<sip::MediaDeviceInfo>> result;
        bool finished = false;
    } wait;
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Calvoro");
    pa_context_set_state_callback(
        context,
        [](pa_context* context, void* data) {
            auto* wait = static_cast<Wait*>(data);
            switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                wait->listing.start(context, [wait](auto result) {
                    wait->result = std::move(result);
                    wait->finished = true;
                });
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                wait->finished = true;
                break;
            default:
                break;
            }
        },
        &wait);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) wait.finished = true;
    QElapsedTimer waited;
    waited.start();
    while (!wait.finished) {
        const qint64 left = kFirstListMs - waited.elapsed();
        if (left <= 0) {
            qCWarning(calvoro::logcat::media()) << "the sound server did not list its devices in time";
            break;
        }
        if (pa_mainloop_prepare(loop, int(left * 1000)) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0)
            break;
    }
    if (!wait.result)
        qCWarning(calvoro::logcat::media())
            << "no sound server answered:" << pa_strerror(pa_context_errno(context))
            << "- no audio devices are listed until one does";
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return wait.result;
}

} // namespace

struct MediaDevices::Impl {
    // The watching connection, on the main thread's GLib context, which Qt's event
    // loop runs on Linux, so every callback comes on the main thread. A main loop of
    // its own per connection: freeing it takes its sources off the context at once,
    // so a later connection that gets the same descriptor is never mistaken for it.
    GMainContext* loopContext = nullptr;
    pa_glib_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    SoundServerListing listing;
    bool looking = false;
    bool lookAgain = false;
    guint reconnectMs = kReconnectMs;

    GSource* settle = nullptr;
    GSource* notify = nullptr;
    GSource* reconnect = nullptr;

    bool running = false;
    std::vector<sip::MediaDeviceInfo> known;
    DeviceChangeHandler handler;

    ~Impl() {
        dropConnection();
        for (GSource** source : {&settle, &notify, &reconnect})
            dropSource(*source);
        if (loopContext) g_main_context_unref(loopContext);
    }

    static void dropSource(GSource*& source) {
        if (!source) return;
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
    }

    GSource* arm(guint ms, GSourceFunc callback) {
        GSource* source = ms ? g_timeout_source_new(ms) : g_idle_source_new();
        g_source_set_callback(source, callback, this, nullptr);
        g_source_attach(source, loopContext);
        return source;
    }

    void connect() {
        mainloop = pa_glib_mainloop_new(loopContext);
        context = pa_context_new(pa_glib_mainloop_get_api(mainloop), "Calvoro");
        pa_context_set_state_callback(context, &Impl::onState, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
    }

    void dropConnection() {
        if (context) {
            // Disconnecting cancels the questions still due without calling them.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        if (mainloop) {
            pa_glib_mainloop_free(mainloop);
            mainloop = nullptr;
        }
        looking = false;
        lookAgain = false;
    }

    static void onState(pa_context* context, void* data) {
        auto* self = static_cast<Impl*>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            self->reconnectMs = kReconnectMs;
            pa_context_set_subscribe_callback(context, &Impl::onEvent, self);
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                     PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr))
                pa_operation_unref(operation);
            // What changed between the first list and the subscription, once that
            // burst has settled too.
            onEvent(context, PA_SUBSCRIPTION_EVENT_CHANGE, PA_INVALID_INDEX, self);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->lost();
            break;
        default:
            break;
        }
    }

    // The server went or never came: nothing is listed until it is back, looked for
    // less and less often (at most every 30 s).
    void lost() {
        if (reconnect) return;
        if (running) qCInfo(calvoro::logcat::media()) << "the sound server went: no audio devices are listed";
        running = false;
        looking = false;
        lookAgain = false;
        take({});
        reconnect = arm(reconnectMs, &Impl::onReconnect);
        reconnectMs = std::min<guint>(reconnectMs * 2, 30000);
    }

    static gboolean onReconnect(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        g_source_unref(self->reconnect);
        self->reconnect = nullptr;
        // Out of libpulse's callbacks, the old connection can go.
        self->dropConnection();
        self->connect();
        return G_SOURCE_REMOVE;
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->settle) self->settle = self->arm(kSettleMs, &Impl::onSettled);
    }

    static gboolean onSettled(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        g_source_unref(self->settle);
        self->settle = nullptr;
        self->look();
        return G_SOURCE_REMOVE;
    }

    void look() {
        if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) return;
        if (looking) {
            lookAgain = true;
            return;
        }
        looking = true;
        listing.start(context, [this](std::optional<std::vector<sip::MediaDeviceInfo>> now) {
            looking = false;
            if (lookAgain) {
                lookAgain = false;
                return look();
            }
            if (!now) return;
            running = true;
            take(std::move(*now));
        });
    }

    // The server announces devices it already had, and changes outside the listed
    // kinds (a monitor source) do not show: only a list that differs is news.
    void take(std::vector<sip::MediaDeviceInfo> now) {
        if (now == known) return;
        known = std::move(now);
        qCDebug(calvoro::logcat::media()) << "audio devices changed:" << known.size() << "devices";
        // Told on a later turn, outside libpulse's callbacks: the handler may destroy
        // this object.
        if (!notify) notify = arm(0, &Impl::onNotify);
    }

    static gboolean onNotify(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        g_source_unref(self->notify);
        self->notify = nullptr;
        // The handler may destroy this object: nothing of it is touched afterwards.
        const DeviceChangeHandler handler = self->handler;
        if (handler) {
            try {
                handler();
            } catch (const std::exception& error) {
                qCWarning(calvoro::logcat::media()) << "device change handler failed:" << error.what();
            } catch (...) {
                qCWarning(calvoro::logcat::media()) << "device change handler failed";
            }
        }
        return G_SOURCE_REMOVE;
    }
};

MediaDevices::MediaDevices() : _impl(std::make_unique<Impl>()) {
    if (std::optional<std::vector<sip::MediaDeviceInfo>> now = listNow()) {
        _impl->known = std::move(*now);
        _impl->running = true;
    }
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
        qCWarning(calvoro::logcat::media()) << "the event loop does not run GLib's main context:"
                                            << "audio device changes are not reported";
        return;
    }
    _impl->loopContext = g_main_context_ref_thread_default();
    _impl->connect();
}

MediaDevices::~MediaDevices() = default;

bool MediaDevices::isRunning() const {
    return _impl->running;
}

std::vector<sip::MediaDeviceInfo> MediaDevices::enumerateDevices() const {
    return _impl->known;
}

void MediaDevices::setOnDeviceChange(DeviceChangeHandler handler) {
    _impl->handler = std::move(handler);
}

} // namespace calvoro::platform

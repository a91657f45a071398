#include "platform/webrtc/media_devices.h"

#include "base/log.h"
#include "platform/webrtc/gst_runtime.h"

#include <QAbstractEventDispatcher>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <gst/gst.h>

#include <exception>
#include <optional>

namespace calvoro::platform {

namespace {

constexpr char kPulseProvider[] = "pulsedeviceprovider";
// Plugging a card announces its sink, its source and their monitors one by one; one
// look at the list after the burst gives one notification.
constexpr guint kSettleMs = 50;

QString text(const gchar* value) {
    return value ? QString::fromUtf8(value) : QString();
}

QString takeText(gchar* value) {
    QString out = text(value);
    g_free(value);
    return out;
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

struct DeviceRefs {
    GList* list = nullptr;
    ~DeviceRefs() { g_list_free_full(list, gst_object_unref); }
};

bool isPulseDevice(GstDevice* device) {
    GstObject* parent = gst_object_get_parent(GST_OBJECT(device));
    bool pulse = false;
    if (parent && GST_IS_DEVICE_PROVIDER(parent)) {
        GstDeviceProviderFactory* factory = gst_device_provider_get_factory(GST_DEVICE_PROVIDER(parent));
        pulse = factory &&
                g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), kPulseProvider) == 0;
    }
    if (parent) gst_object_unref(parent);
    GParamSpec* nameSpec = g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name");
    return pulse && nameSpec && nameSpec->value_type == G_TYPE_STRING;
}

SoundDeviceFacts factsOf(GstDevice* device, bool isInput) {
    SoundDeviceFacts facts;
    facts.isInput = isInput;
    gchar* name = nullptr;
    g_object_get(device, "internal-name", &name, nullptr);
    facts.name = takeText(name);
    facts.displayName = takeText(gst_device_get_display_name(device));
    if (GstStructure* properties = gst_device_get_properties(device)) {
        gboolean isDefault = FALSE;
        if (gst_structure_get_boolean(properties, "is-default", &isDefault)) facts.isDefault = isDefault;
        gst_structure_foreach(
            properties,
            [](GQuark field, const GValue* value, gpointer data) -> gboolean {
                if (G_VALUE_HOLDS_STRING(value))
                    static_cast<QHash<QString, QString>*>(data)->insert(text(g_quark_to_string(field)),
                                                                        text(g_value_get_string(value)));
                return TRUE;
            },
            &facts.properties);
        gst_structure_free(properties);
    }
    return facts;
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

struct MediaDevices::Impl {
    GstDeviceProvider* provider = nullptr;
    GstBus* bus = nullptr;
    bool watching = false;
    GMainContext* context = nullptr;
    GSource* pendingLook = nullptr;
    std::vector<sip::MediaDeviceInfo> known;
    DeviceChangeHandler handler;

    // GStreamer's pulse provider (1.22) takes in a new default sink or source only with
    // the next device that comes or goes, so the server's own events and answers
    // decide the default while pactl is at hand. Fixed command lines only.
    QString pactlPath;
    std::unique_ptr<QProcess> serverEvents;  // "pactl subscribe", for the whole lifetime
    std::unique_ptr<QProcess> defaultsQuery; // "pactl info", one at a time
    bool queryAgain = false;
    // Whether "pactl subscribe" is known to follow the server (it has seen an event).
    bool subscribed = false;
    int queriesBeforeSubscribed = 0;
    std::optional<QString> defaultSink;
    std::optional<QString> defaultSource;

    std::vector<sip::MediaDeviceInfo> current() const {
        if (!provider) return {};
        DeviceRefs refs{gst_device_provider_get_devices(provider)};
        std::vector<SoundDeviceFacts> facts;
        for (GList* item = refs.list; item; item = item->next) {
            GstDevice* device = GST_DEVICE(item->data);
            if (!isPulseDevice(device)) continue;
            if (gst_device_has_classes(device, "Audio/Source"))
                facts.push_back(factsOf(device, true));
            else if (gst_device_has_classes(device, "Audio/Sink"))
                facts.push_back(factsOf(device, false));
        }
        for (SoundDeviceFacts& device : facts) {
            const std::optional<QString>& serverDefault = device.isInput ? defaultSource : defaultSink;
            if (serverDefault) device.isDefault = device.name == *serverDefault;
        }
        return describeDevices(facts);
    }

    std::unique_ptr<QProcess> pactl(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The lines read back are pactl's English ones.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        process->setProcessEnvironment(environment);
        process->setProgram(pactlPath);
        process->setArguments(arguments);
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        return process;
    }

    void watchServer() {
        pactlPath = QStandardPaths::findExecutable(QStringLiteral("pactl"));
        if (pactlPath.isEmpty()) {
            qCInfo(calvoro::logcat::media())
                << "pactl not found: a new default audio device shows with the next"
                << "device change";
            return;
        }
        serverEvents = pactl({QStringLiteral("subscribe")});
        QObject::connect(serverEvents.get(), &QProcess::readyReadStandardOutput, serverEvents.get(), [this] {
            // Its first event shows it follows the server: a query from now on gives
            // a baseline no later change can slip past.
            bool serverChanged = !subscribed;
            subscribed = true;
            while (serverEvents->canReadLine())
                if (serverEvents->readLine().contains(" on server ")) serverChanged = true;
            if (serverChanged) queryDefaults();
        });
        QObject::connect(serverEvents.get(), &QProcess::finished, serverEvents.get(), [] {
            qCInfo(calvoro::logcat::media()) << "stopped following the sound server's default devices";
        });
        serverEvents->start();
        // The defaults may move between the first listing and the subscription. Each
        // query's own connection is an event for the subscription, so querying until
        // the subscription has seen one closes that gap.
        queryDefaults();
    }

    void queryDefaults() {
        if (defaultsQuery) {
            queryAgain = true;
            return;
        }
        defaultsQuery = pactl({QStringLiteral("info")});
        QObject::connect(defaultsQuery.get(), &QProcess::finished, defaultsQuery.get(),
                         [this](int exitCode, QProcess::ExitStatus status) {
                             if (status == QProcess::NormalExit && exitCode == 0)
                                 takeDefaults(defaultsQuery->readAllStandardOutput());
                             finishQuery();
                         });
        QObject::connect(defaultsQuery.get(), &QProcess::errorOccurred, defaultsQuery.get(),
                         [this](QProcess::ProcessError error) {
                             if (error == QProcess::FailedToStart) finishQuery();
                         });
        defaultsQuery->start();
    }

    void finishQuery() {
        // Deleted later: this runs in one of the process's own signals.
        QProcess* done = defaultsQuery.release();
        QObject::disconnect(done, nullptr, nullptr, nullptr);
        done->deleteLater();
        if (!subscribed && serverEvents && serverEvents->state() != QProcess::NotRunning &&
            ++queriesBeforeSubscribed < 20)
            queryAgain = true;
        if (queryAgain) {
            queryAgain = false;
            queryDefaults();
        }
    }

    void takeDefaults(const QByteArray& info) {
        std::optional<QString> sink;
        std::optional<QString> source;
        for (const QByteArray& line : info.split('\n')) {
            if (line.startsWith("Default Sink: ")) sink = QString::fromUtf8(line.mid(14).trimmed());
            if (line.startsWith("Default Source: ")) source = QString::fromUtf8(line.mid(16).trimmed());
        }
        if (sink == defaultSink && source == defaultSource) return;
        defaultSink = sink;
        defaultSource = source;
        scheduleLook();
    }

    void stopWatchingServer() {
        // A process that ends while it is destroyed must not call back into this.
        for (QProcess* process : {serverEvents.get(), defaultsQuery.get()})
            if (process) {
                QObject::disconnect(process, nullptr, nullptr, nullptr);
                // SIGKILL ends it at once; the wait only reaps it.
                process->kill();
                process->waitForFinished(2000);
            }
        serverEvents.reset();
        defaultsQuery.reset();
    }

    static gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_DEVICE_ADDED:
        case GST_MESSAGE_DEVICE_REMOVED:
        case GST_MESSAGE_DEVICE_CHANGED:
            self->scheduleLook();
            break;
        default:
            break;
        }
        return G_SOURCE_CONTINUE;
    }

    void scheduleLook() {
        if (pendingLook) return;
        pendingLook = g_timeout_source_new(kSettleMs);
        g_source_set_callback(pendingLook, &Impl::onSettled, this, nullptr);
        g_source_attach(pendingLook, context);
    }

    static gboolean onSettled(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        g_source_unref(self->pendingLook);
        self->pendingLook = nullptr;
        // The provider announces the devices it starts with once more, and changes
        // outside the listed kinds (a monitor source) do not show: only a list that
        // differs from the last one is news.
        std::vector<sip::MediaDeviceInfo> now = self->current();
        if (now == self->known) return G_SOURCE_REMOVE;
        self->known = std::move(now);
        qCDebug(calvoro::logcat::media()) << "audio devices changed:" << self->known.size() << "devices";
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
    if (!ensureGStreamer()) return;
    // PulseAudio's devices are the ones whose ids pulsesrc and pulsesink take, and the
    // only ones listed: its provider alone is started. A device monitor would load and
    // start every audio provider (ALSA's, DeckLink's...) for devices left out anyway,
    // about a megabyte of libraries and their state held for the whole run.
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name(kPulseProvider);
    if (!provider) {
        qCWarning(calvoro::logcat::media())
            << "GStreamer has no PulseAudio device provider: no devices are listed";
        return;
    }
    if (!gst_device_provider_start(provider)) {
        qCWarning(calvoro::logcat::media())
            << "the audio device provider did not start: no devices are listed";
        gst_object_unref(provider);
        return;
    }
    _impl->provider = provider;
    _impl->known = _impl->current();

    // The bus is watched from this thread's GLib context, which Qt's event loop runs
    // on Linux (its GLib event dispatcher); the callbacks thus come on this thread,
    // and removing the watch is enough to stop them.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
        qCWarning(calvoro::logcat::media()) << "the event loop does not run GLib's main context:"
                                            << "audio device changes are not reported";
        return;
    }
    _impl->context = g_main_context_ref_thread_default();
    _impl->bus = gst_device_provider_get_bus(provider);
    _impl->watching = gst_bus_add_watch_full(_impl->bus, G_PRIORITY_DEFAULT, &Impl::onBusMessage, _impl.get(),
                                             nullptr) != 0;
    if (!_impl->watching) {
        qCWarning(calvoro::logcat::media())
            << "cannot watch the audio device provider: changes are not reported";
        return;
    }
    _impl->watchServer();
}

MediaDevices::~MediaDevices() {
    _impl->stopWatchingServer();
    if (_impl->watching) gst_bus_remove_watch(_impl->bus);
    if (_impl->pendingLook) {
        g_source_destroy(_impl->pendingLook);
        g_source_unref(_impl->pendingLook);
    }
    if (_impl->bus) gst_object_unref(_impl->bus);
    if (_impl->provider) {
        gst_device_provider_stop(_impl->provider);
        gst_object_unref(_impl->provider);
    }
    if (_impl->context) g_main_context_unref(_impl->context);
}

bool MediaDevices::isRunning() const {
    return _impl->provider != nullptr;
}

std::vector<sip::MediaDeviceInfo> MediaDevices::enumerateDevices() const {
    return _impl->current();
}

void MediaDevices::setOnDeviceChange(DeviceChangeHandler handler) {
    _impl->handler = std::move(handler);
}

} // namespace calvoro::platform

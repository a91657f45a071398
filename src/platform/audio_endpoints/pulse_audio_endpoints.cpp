/*
 * Asks the PulseAudio server one question per connection, either for its sinks or to change its
 * default sink. The public methods fill a Request and hand it to start(), which connects;
 * onState() sends the question once the connection is ready, and onSink() or onSuccess() collects
 * the answer. Success, error and timeout meet in finish(), which queues deliver() to close the
 * connection and run the caller's callback. The request list owns each Request until then, while
 * libpulse and the timer hold plain pointers to it.
 */
#include "platform/audio_endpoints/pulse_audio_endpoints.h"

#include "base/log.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/glib-mainloop.h>
#include <pulse/introspect.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <utility>

namespace calvoro {

namespace {

AudioEndpoint::State stateOf(pa_sink_state_t state) {
    switch (state) {
    case PA_SINK_RUNNING:
        return AudioEndpoint::State::Running;
    case PA_SINK_IDLE:
        return AudioEndpoint::State::Idle;
    case PA_SINK_SUSPENDED:
        return AudioEndpoint::State::Suspended;
    default:
        return AudioEndpoint::State::Unknown;
    }
}

// libpulse gives null for a string it does not have, such as an icon name missing from the
// property list; that becomes an empty QString.
QString text(const char* value) {
    return value ? QString::fromUtf8(value) : QString();
}

// Reads the error stored in the context, so it has to be called before closeContext() drops that
// context.
QString contextError(pa_context* context) {
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

} // namespace

struct PulseAudioEndpoints::Impl {
    // One question to the server, on a connection of its own.
    struct Request {
        // libpulse's static callbacks receive just the Request; this leads them back to the Impl.
        Impl* owner = nullptr;
        // A main loop of its own: freeing it takes its sources off the GLib context
        // at once, so the next connection, which may get the same descriptor, is
        // never mistaken for this one.
        pa_glib_mainloop* mainloop = nullptr;
        pa_context* context = nullptr;
        ListCallback listed; // set for a listing
        QString setDefault;  // else the output to make the default
        DoneCallback done;
        // The sink's server index goes with each endpoint, for the sorting in deliver().
        std::vector<std::pair<std::uint32_t, AudioEndpoint>> found;
        // Set by the first finish(). The request stays in the list until deliver() runs, and
        // callbacks arriving in between are ignored.
        bool finished = false;
        std::unique_ptr<QTimer> timeout;
    };

    bool glibLoop = false;
    std::list<std::unique_ptr<Request>> requests;
    // Results are handed over on a later turn of the event loop, and only while this
    // lives: a callback may destroy the object.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    Impl() {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
        glibLoop = dispatcher && dispatcher->inherits("QEventDispatcherGlib");
        if (!glibLoop)
            Log::warning(logcat::media(), QStringLiteral("the event loop does not run GLib's main context: "
                                                         "the sound server's outputs cannot be reached"));
    }

    // The contexts are closed before the requests are freed, because libpulse still holds pointers
    // to them. Callbacks of unfinished requests are dropped, not called.
    ~Impl() {
        for (auto& request : requests)
            closeContext(*request);
        requests.clear();
    }

    // The context goes before the main loop whose API it runs on. Both pointers may be null, for a
    // request that failed before connecting. The state callback is cleared first, as disconnecting
    // changes the state and would otherwise enter onState().
    static void closeContext(Request& request) {
        if (request.context) {
            // Disconnecting cancels the pending operations without calling them.
            pa_context_set_state_callback(request.context, nullptr, nullptr);
            pa_context_disconnect(request.context);
            pa_context_unref(request.context);
            request.context = nullptr;
        }
        if (request.mainloop) {
            pa_glib_mainloop_free(request.mainloop);
            request.mainloop = nullptr;
        }
    }

    void start(std::unique_ptr<Request> owned) {
        Request* request = owned.get();
        request->owner = this;
        // Listed before the first check, because deliver() looks the request up here: even one
        // that fails at once gets its answer through the list.
        requests.push_back(std::move(owned));
        // The server would take an empty name for "leave it" and say yes.
        if (!request->listed && request->setDefault.isEmpty())
            return finish(request, QStringLiteral("no output named"));
        if (!glibLoop)
            return finish(request, QStringLiteral("no GLib main context to reach the sound server"));
        // A null thread default makes libpulse use GLib's default main context.
        request->mainloop = pa_glib_mainloop_new(g_main_context_get_thread_default());
        request->context = pa_context_new(pa_glib_mainloop_get_api(request->mainloop), "Calvoro");
        if (!request->context)
            return finish(request, QStringLiteral("cannot make a sound server connection"));
        pa_context_set_state_callback(request->context, &Impl::onState, request);
        // With NOAUTOSPAWN, a server that is not running is not started by the question. A failure
        // here may also reach onState(); the finished flag lets just one of the two count.
        if (pa_context_connect(request->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return finish(request, contextError(request->context));
        // One timer covers both the connecting and the answer. The request owns it, so the pointer
        // captured below outlives the timer's connection.
        request->timeout = std::make_unique<QTimer>();
        request->timeout->setSingleShot(true);
        QObject::connect(request->timeout.get(), &QTimer::timeout, request->timeout.get(), [request] {
            request->owner->finish(request, QStringLiteral("the sound server did not answer in time"));
        });
        request->timeout->start(kTimeoutMs);
    }

    static void onState(pa_context* context, void* data) {
        auto* request = static_cast<Request*>(data);
        if (request->finished) return;
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            pa_operation* operation =
                request->listed
                    ? pa_context_get_sink_info_list(context, &Impl::onSink, request)
                    : pa_context_set_default_sink(context, request->setDefault.toUtf8().constData(),
                                                  &Impl::onSuccess, request);
            if (!operation) return request->owner->finish(request, contextError(context));
            // This gives up our reference only; the operation goes on and still calls back.
            pa_operation_unref(operation);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            request->owner->finish(request, contextError(context));
            break;
        // The steps between connecting and ready need nothing done.
        default:
            break;
        }
    }

    // Called once for each sink with eol at 0, then once more with eol above 0 to end the list, or
    // below 0 on an error. Two sinks thus make three calls, and the third finishes the request.
    static void onSink(pa_context* context, const pa_sink_info* info, int eol, void* data) {
        auto* request = static_cast<Request*>(data);
        if (request->finished) return;
        if (eol < 0) return request->owner->finish(request, contextError(context));
        if (eol > 0) return request->owner->finish(request, {});
        if (!info) return;
        // The strings are copied because info is valid only during this call.
        AudioEndpoint endpoint;
        endpoint.id = text(info->name);
        endpoint.name = text(info->description);
        endpoint.iconName = text(pa_proplist_gets(info->proplist, PA_PROP_DEVICE_ICON_NAME));
        endpoint.state = stateOf(info->state);
        request->found.emplace_back(info->index, std::move(endpoint));
    }

    static void onSuccess(pa_context* context, int success, void* data) {
        auto* request = static_cast<Request*>(data);
        if (request->finished) return;
        request->owner->finish(request, success ? QString() : contextError(context));
    }

    // Called from libpulse's callbacks too: the connection is closed and the answer
    // given on a later turn, outside them.
    void finish(Request* request, const QString& error) {
        if (request->finished) return;
        request->finished = true;
        // Stopped but not deleted: this may be running inside the timer's own timeout signal.
        if (request->timeout) request->timeout->stop();
        // The application is the target, so the queued call still runs when the Impl is gone. It
        // then finds the weak pointer expired and leaves both raw pointers alone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = std::weak_ptr<int>(alive), this, request, error] {
                if (weak.expired()) return;
                deliver(request, error);
            },
            Qt::QueuedConnection);
    }

    void deliver(Request* request, const QString& error) {
        auto it = std::find_if(requests.begin(), requests.end(),
                               [request](const auto& owned) { return owned.get() == request; });
        if (it == requests.end()) return;
        // Taken out of the list first, so that the request and its callback stay alive in this
        // function even if the callback destroys the Impl.
        std::unique_ptr<Request> owned = std::move(*it);
        requests.erase(it);
        closeContext(*owned);
        if (!error.isEmpty())
            Log::debug(logcat::media(), QStringLiteral("sound server request failed: ") + error);
        // The callback may destroy this object: nothing of it is touched afterwards.
        if (owned->listed) {
            if (!error.isEmpty()) return owned->listed(std::nullopt, error);
            // Sink indexes grow as the server adds devices, so this order puts the oldest first:
            // 7, 2, 5 becomes 2, 5, 7.
            std::sort(owned->found.begin(), owned->found.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<AudioEndpoint> endpoints;
            endpoints.reserve(owned->found.size());
            for (auto& [index, endpoint] : owned->found)
                endpoints.push_back(std::move(endpoint));
            owned->listed(endpoints, {});
        } else if (owned->done) {
            owned->done(error.isEmpty() ? std::nullopt : std::optional<QString>(error));
        }
    }
};

PulseAudioEndpoints::PulseAudioEndpoints() : _impl(std::make_unique<Impl>()) {}

PulseAudioEndpoints::~PulseAudioEndpoints() = default;

void PulseAudioEndpoints::listOutputs(ListCallback done) {
    auto request = std::make_unique<Impl::Request>();
    // An empty callback is replaced by one that does nothing, because start() and onState()
    // recognise a listing by this field being set.
    request->listed = done ? std::move(done) : [](const auto&, const QString&) {};
    _impl->start(std::move(request));
}

void PulseAudioEndpoints::setDefaultOutput(const QString& id, DoneCallback done) {
    auto request = std::make_unique<Impl::Request>();
    request->setDefault = id;
    request->done = done ? std::move(done) : [](const std::optional<QString>&) {};
    _impl->start(std::move(request));
}

// Counts a request until deliver() removes it, so one that failed at once is still counted until
// the next turn of the event loop.
int PulseAudioEndpoints::pendingRequests() const {
    return int(_impl->requests.size());
}

} // namespace calvoro

#pragma once

#include "base/log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <gst/gst.h>

#include <exception>
#include <memory>
#include <utility>

// Small helpers shared by the WebRTC layer's GStreamer code.
namespace calvoro::platform::gstutil {

// Hands `fn` to the Qt main thread; it runs only if `owner` still exists then.
// GStreamer calls back on its own threads, and the object it was called for may be
// gone by the time the main thread gets to it.
template <class T, class F> void postToMain(std::weak_ptr<T> owner, F fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [owner = std::move(owner), fn = std::move(fn)]() mutable {
            auto self = owner.lock();
            if (!self) return;
            try {
                fn(*self);
            } catch (const std::exception& e) {
                Log::error(logcat::media(),
                           QStringLiteral("media callback failed: %1").arg(QString::fromUtf8(e.what())));
            } catch (...) {
                Log::error(logcat::media(), QStringLiteral("media callback failed"));
            }
        },
        Qt::QueuedConnection);
}

// A heap copy of a shared or weak pointer to hand to GLib as user data, with its
// destroy function.
template <class P> gpointer boxed(P pointer) {
    return new P(std::move(pointer));
}
template <class P> void unbox(gpointer data) {
    delete static_cast<P*>(data);
}
template <class P> P& unboxed(gpointer data) {
    return *static_cast<P*>(data);
}

// The raw audio every branch carries: 16-bit mono at 48 kHz.
inline constexpr const char* kRawAudioCaps =
    "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";

// Makes an element; throws std::runtime_error naming the missing plugin.
GstElement* makeElement(const char* factory, const char* name = nullptr);

// Counts the pipelines the layer has made and not yet finalised, so tests can show
// that closing releases every element.
void countPipeline(GstElement* pipeline);
int livePipelines();

// Unrefs a GstObject (or GObject) when it leaves scope.
struct ObjectUnref {
    void operator()(gpointer p) const {
        if (p) gst_object_unref(p);
    }
};
template <class T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

QString toQString(const gchar* text);

} // namespace calvoro::platform::gstutil

/*
 * Creates GStreamer elements, converts C strings for Qt and keeps a process-wide count of the
 * pipelines still alive.
 */
#include "platform/webrtc/gst_util.h"

#include <atomic>
#include <stdexcept>

namespace calvoro::platform::gstutil {

namespace {
std::atomic<int> g_livePipelines{0};
}

GstElement* makeElement(const char* factory, const char* name) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element) throw std::runtime_error(std::string("GStreamer element missing: ") + factory);
    return element;
}

void countPipeline(GstElement* pipeline) {
    ++g_livePipelines;
    // The count falls when the pipeline object itself is disposed, on whichever thread drops the
    // last reference, hence the atomic.
    g_object_weak_ref(
        G_OBJECT(pipeline), [](gpointer, GObject*) { --g_livePipelines; }, nullptr);
}

int livePipelines() {
    return g_livePipelines.load();
}

QString toQString(const gchar* text) {
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace calvoro::platform::gstutil

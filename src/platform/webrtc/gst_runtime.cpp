#include "platform/webrtc/gst_runtime.h"

#include "base/log.h"

#include <gst/gst.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace calvoro::platform {

bool ensureGStreamer() {
    static const bool ok = [] {
#ifdef __GLIBC__
        // Every call brings a dozen streaming threads, and glibc gives each new thread
        // an arena of its own, up to eight per core: memory freed in one is rarely
        // reused by the next call's threads, so the process grew with every call. A
        // few arenas suffice for the few buffers a second that audio moves.
        mallopt(M_ARENA_MAX, 4);
#endif
        GError* error = nullptr;
        if (gst_init_check(nullptr, nullptr, &error)) return true;
        qCWarning(calvoro::logcat::media())
            << "GStreamer did not initialise:" << (error ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }();
    return ok;
}

} // namespace calvoro::platform

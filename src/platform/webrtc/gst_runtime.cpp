#include "platform/webrtc/gst_runtime.h"

#include "base/log.h"

#include <gst/gst.h>

namespace calvoro::platform {

bool ensureGStreamer() {
    static const bool ok = [] {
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

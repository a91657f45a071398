#pragma once

// GStreamer is initialised once per process, on first use by any media object, so
// a program that never places a call never loads its plugins.
namespace calvoro::platform {

// Initialises GStreamer when it is not yet; safe to call any number of times from
// the main thread. False when initialisation failed (the reason is logged).
bool ensureGStreamer();

} // namespace calvoro::platform

#include "platform/audio_player/mpv_library.h"

#include "base/runtime_library.h"

namespace calvoro {

namespace {

// The library of the client API the player was built against: its major version is
// the library's (libmpv.so.2 for 2.x).
const MpvLibrary* open() {
    static MpvLibrary functions;
    RuntimeLibrary library(QStringLiteral("mpv"), int(MPV_CLIENT_API_VERSION >> 16), logcat::media());
#define CALVORO_MPV_RESOLVE(name) &&library.resolve("mpv_" #name, functions.name)
    const bool complete = library.isOpen() CALVORO_MPV_FUNCTIONS(CALVORO_MPV_RESOLVE);
#undef CALVORO_MPV_RESOLVE
    return complete ? &functions : nullptr;
}

} // namespace

const MpvLibrary* MpvLibrary::get() {
    static const MpvLibrary* const functions = open();
    return functions;
}

} // namespace calvoro

#pragma once

#include <mpv/client.h>
#include <mpv/stream_cb.h>

namespace calvoro {

// The libmpv client functions the player calls, each under its name less the "mpv_".
#define CALVORO_MPV_FUNCTIONS(X)                                                                             \
    X(create)                                                                                                \
    X(initialize)                                                                                            \
    X(terminate_destroy)                                                                                     \
    X(set_option_string)                                                                                     \
    X(request_log_messages)                                                                                  \
    X(observe_property)                                                                                      \
    X(hook_add)                                                                                              \
    X(hook_continue)                                                                                         \
    X(set_wakeup_callback)                                                                                   \
    X(wait_event)                                                                                            \
    X(command_async)                                                                                         \
    X(set_property)                                                                                          \
    X(set_property_async)                                                                                    \
    X(set_property_string)                                                                                   \
    X(get_property_string)                                                                                   \
    X(free)                                                                                                  \
    X(stream_cb_add_ro)                                                                                      \
    X(error_string)

// Those functions, opened at run time rather than linked: linked, libmpv and the
// 150-odd libraries under it (ffmpeg's codecs and formats) were loaded and relocated
// before main on every start, about 0.4 s of it, though a call sound plays much later,
// if at all.
struct MpvLibrary {
#define CALVORO_MPV_MEMBER(name) decltype(&::mpv_##name) name = nullptr;
    CALVORO_MPV_FUNCTIONS(CALVORO_MPV_MEMBER)
#undef CALVORO_MPV_MEMBER

    // Opens libmpv on the first call; later calls give the same answer. None when the
    // library (of this client API's major version) cannot be opened or lacks one of
    // the functions.
    static const MpvLibrary* get();
};

} // namespace calvoro

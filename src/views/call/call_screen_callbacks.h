#pragma once

#include <functional>

namespace calvoro {

// What the call screen asks of its host: the screen decides when, the host what. Every
// other press goes to the call layer itself. An empty one does nothing.
struct CallScreenCallbacks {
    // The call view shrinks to its strip; `redirectToPhone`: the dial pad is shown for
    // a new call.
    std::function<void(bool redirectToPhone)> onMinimize;
};

} // namespace calvoro

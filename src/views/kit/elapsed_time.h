#pragma once

#include <QString>

namespace calvoro {

// A length of time as the screens show it (a call's time, a voice message's length and
// position): "MM:SS", and from one hour on "H:MM:SS". Below zero reads as zero.
QString formatElapsedTime(qint64 seconds);

} // namespace calvoro

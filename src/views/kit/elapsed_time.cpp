/*
 * Formats seconds as clock text, adding an hour field only when needed.
 */
#include "views/kit/elapsed_time.h"

namespace calvoro {

QString formatElapsedTime(qint64 seconds) {
    if (seconds < 0) seconds = 0;
    const qint64 hours = seconds / 3600;
    // 3725 gives 62 % 60 = 2 and 5, hence 1:02:05.
    const QString minutesSeconds = QStringLiteral("%1:%2")
                                       .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + QLatin1Char(':') + minutesSeconds : minutesSeconds;
}

} // namespace calvoro

/*
 * Copies the arguments and adds one for a phone link.
 */
#include "runner/arguments.h"

namespace calvoro {

QStringList entryArguments(const QStringList& programArguments) {
    QStringList arguments = programArguments;
    for (const QString& argument : programArguments) {
        if (argument.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) {
            // The link itself stays: [TEL:12] becomes [TEL:12, --tel=TEL:12].
            arguments.append(QStringLiteral("--tel=") + argument);
            break;
        }
    }
    return arguments;
}

} // namespace calvoro

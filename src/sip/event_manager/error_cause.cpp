/*
 * Formats an error cause as one line of text in which a missing value differs from a zero one:
 * code 0 gives [0], no code gives [null].
 */
#include "sip/event_manager/error_cause.h"

namespace calvoro::sip {

namespace {
QString textOrNull(const std::optional<QString>& text) {
    return text ? *text : QStringLiteral("null");
}
} // namespace

QString ErrorCause::toString() const {
    return QStringLiteral("Code: [") +
           (status_code ? QString::number(*status_code) : QStringLiteral("null")) +
           QStringLiteral("], Cause: ") + textOrNull(cause) + QStringLiteral(", Reason: ") +
           textOrNull(reason_phrase);
}

} // namespace calvoro::sip

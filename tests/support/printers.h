#pragma once

#include "sip/event_manager/error_cause.h"

#include <QString>

#include <optional>
#include <ostream>

// Readable failure messages for the values tests compare most.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace calvoro::sip {
inline void PrintTo(const ErrorCause& cause, std::ostream* os) {
    *os << cause.toString().toStdString();
}
} // namespace calvoro::sip

#pragma once

#include <QString>

#include <ostream>

// A text and what a helper should make of it, for tables of cases.
namespace calvoro::testing {

struct TextCase {
    const char* input;
    const char* expected;
};

inline std::ostream& operator<<(std::ostream& os, const TextCase& c) {
    return os << '"' << c.input << '"';
}

inline QString u8(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace calvoro::testing

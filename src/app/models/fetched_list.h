#pragma once

#include <QList>

namespace calvoro {

// A list fetched from the exchange, and whether the fetch failed: a failed fetch
// (no token, a refused request, an answer that does not read) gives an empty list
// with `failed` set, so a screen keeps what it shows instead of emptying it; an empty
// answer gives an empty list with `failed` clear.
template <class T> struct FetchedList {
    QList<T> list;
    bool failed = false;
};

} // namespace calvoro

#pragma once

#include "base/recycling_allocator.h"

#include <QHash>
#include <QString>

#include <utility>
#include <vector>

namespace calvoro::sip {

// The header map of a message: header name (headerize form) -> its value(s), in the
// order the names were first set. A message may carry thousands of header names (a
// hostile peer's does), so past a few names a name is found through a hash of the
// names, never by walking the entries: reading a message costs time in proportion
// to its headers. A usual message's dozen or two names are compared in place, which
// costs less than hashing them and allocates nothing. The interface is that of
// OrderedMap.
template <class V> class HashedOrderedMap {
public:
    using Entry = std::pair<QString, V>;
    using Entries = std::vector<Entry, RecyclingAllocator<Entry>>;
    using const_iterator = typename Entries::const_iterator;
    using iterator = typename Entries::iterator;

    // Sets the value under key; an existing key keeps its place in the order.
    V& insert(const QString& key, V value) {
        if (V* found = get(key)) {
            *found = std::move(value);
            return *found;
        }
        return append(key, std::move(value));
    }

    // The value under key, a default-constructed one appended if missing.
    V& operator[](const QString& key) {
        if (V* found = get(key)) return *found;
        return append(key, V{});
    }

    bool contains(const QString& key) const { return find(key) >= 0; }

    const V* get(const QString& key) const {
        const qsizetype at = find(key);
        return at < 0 ? nullptr : &_entries[std::size_t(at)].second;
    }
    V* get(const QString& key) {
        const qsizetype at = find(key);
        return at < 0 ? nullptr : &_entries[std::size_t(at)].second;
    }

    // Removing is the one walk: the positions after the removed entry move down.
    bool remove(const QString& key) {
        const qsizetype at = find(key);
        if (at < 0) return false;
        _entries.erase(_entries.begin() + at);
        if (_hashed) {
            _index.remove(key);
            for (qsizetype i = at; i < qsizetype(_entries.size()); ++i)
                _index[_entries[std::size_t(i)].first] = i;
        }
        return true;
    }

    void clear() {
        _entries.clear();
        _index.clear();
        _hashed = false;
    }
    // Room for `count` names without growing.
    void reserve(std::size_t count) { _entries.reserve(count); }
    bool empty() const { return _entries.empty(); }
    std::size_t size() const { return _entries.size(); }

    const_iterator begin() const { return _entries.begin(); }
    const_iterator end() const { return _entries.end(); }
    iterator begin() { return _entries.begin(); }
    iterator end() { return _entries.end(); }

private:
    // Up to this many names the entries are walked; beyond, the hash is kept.
    static constexpr std::size_t kWalkedNames = 24;

    qsizetype find(const QString& key) const {
        if (_hashed) {
            const auto it = _index.constFind(key);
            return it == _index.cend() ? -1 : *it;
        }
        for (std::size_t i = 0; i < _entries.size(); ++i)
            if (_entries[i].first == key) return qsizetype(i);
        return -1;
    }

    V& append(const QString& key, V value) {
        _entries.emplace_back(key, std::move(value));
        if (_hashed) {
            _index.insert(key, qsizetype(_entries.size() - 1));
        } else if (_entries.size() > kWalkedNames) {
            _index.reserve(qsizetype(_entries.size()) * 2);
            for (std::size_t i = 0; i < _entries.size(); ++i)
                _index.insert(_entries[i].first, qsizetype(i));
            _hashed = true;
        }
        return _entries.back().second;
    }

    Entries _entries;
    QHash<QString, qsizetype> _index;
    bool _hashed = false;
};

} // namespace calvoro::sip

#pragma once

#include <QHash>
#include <QString>

#include <utility>
#include <vector>

namespace calvoro::sip {

// The header map of a message: header name (headerize form) -> its value(s), in the
// order the names were first set. A message may carry thousands of header names (a
// hostile peer's does), so a name is found through a hash of the names, never by
// walking the entries: reading a message costs time in proportion to its headers.
// The interface is that of OrderedMap.
template <class V> class HashedOrderedMap {
public:
    using Entry = std::pair<QString, V>;
    using const_iterator = typename std::vector<Entry>::const_iterator;
    using iterator = typename std::vector<Entry>::iterator;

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

    bool contains(const QString& key) const { return _index.contains(key); }

    const V* get(const QString& key) const {
        const auto it = _index.constFind(key);
        return it == _index.cend() ? nullptr : &_entries[std::size_t(*it)].second;
    }
    V* get(const QString& key) {
        const auto it = _index.constFind(key);
        return it == _index.cend() ? nullptr : &_entries[std::size_t(*it)].second;
    }

    // Removing is the one walk: the positions after the removed entry move down.
    bool remove(const QString& key) {
        const auto it = _index.constFind(key);
        if (it == _index.cend()) return false;
        const qsizetype at = *it;
        _index.erase(it);
        _entries.erase(_entries.begin() + at);
        for (qsizetype i = at; i < qsizetype(_entries.size()); ++i)
            _index[_entries[std::size_t(i)].first] = i;
        return true;
    }

    void clear() {
        _entries.clear();
        _index.clear();
    }
    // Room for `count` names without growing.
    void reserve(std::size_t count) {
        _entries.reserve(count);
        _index.reserve(qsizetype(count));
    }
    bool empty() const { return _entries.empty(); }
    std::size_t size() const { return _entries.size(); }

    const_iterator begin() const { return _entries.begin(); }
    const_iterator end() const { return _entries.end(); }
    iterator begin() { return _entries.begin(); }
    iterator end() { return _entries.end(); }

private:
    V& append(const QString& key, V value) {
        _index.insert(key, qsizetype(_entries.size()));
        _entries.emplace_back(key, std::move(value));
        return _entries.back().second;
    }

    std::vector<Entry> _entries;
    QHash<QString, qsizetype> _index;
};

} // namespace calvoro::sip

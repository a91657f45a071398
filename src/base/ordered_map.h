#pragma once

#include "base/recycling_allocator.h"

#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

namespace calvoro {

// A small map that keeps its keys in insertion order. SIP parameter and header
// maps hold a handful of entries and must be written back in the order they were
// read, so a vector with a linear search beats a tree or a hash here.
template <class K, class V> class OrderedMap {
public:
    using Entry = std::pair<K, V>;
    using Entries = std::vector<Entry, RecyclingAllocator<Entry>>;
    using const_iterator = typename Entries::const_iterator;
    using iterator = typename Entries::iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries) {
        for (const auto& e : entries)
            insert(e.first, e.second);
    }

    // Sets the value under key; an existing key keeps its place in the order.
    V& insert(const K& key, V value) {
        if (auto it = find(key); it != _entries.end()) {
            it->second = std::move(value);
            return it->second;
        }
        grow();
        _entries.emplace_back(key, std::move(value));
        return _entries.back().second;
    }

    // The value under key, inserting a default-constructed one at the end if missing.
    V& operator[](const K& key) {
        if (auto it = find(key); it != _entries.end()) return it->second;
        grow();
        _entries.emplace_back(key, V{});
        return _entries.back().second;
    }

    bool contains(const K& key) const { return find(key) != _entries.end(); }

    const V* get(const K& key) const {
        auto it = find(key);
        return it == _entries.end() ? nullptr : &it->second;
    }
    V* get(const K& key) {
        auto it = find(key);
        return it == _entries.end() ? nullptr : &it->second;
    }

    bool remove(const K& key) {
        auto it = find(key);
        if (it == _entries.end()) return false;
        _entries.erase(it);
        return true;
    }

    void clear() { _entries.clear(); }
    bool empty() const { return _entries.empty(); }
    std::size_t size() const { return _entries.size(); }

    const_iterator begin() const { return _entries.begin(); }
    const_iterator end() const { return _entries.end(); }
    iterator begin() { return _entries.begin(); }
    iterator end() { return _entries.end(); }

    const_iterator find(const K& key) const {
        return std::find_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.first == key; });
    }
    iterator find(const K& key) {
        return std::find_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.first == key; });
    }

    bool operator==(const OrderedMap& other) const { return _entries == other._entries; }

private:
    // Parameter and header maps hold a few entries: one allocation for the first four
    // instead of one at each doubling.
    void grow() {
        if (_entries.capacity() == 0) _entries.reserve(4);
    }
    Entries _entries;
};

} // namespace calvoro

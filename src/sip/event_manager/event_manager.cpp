#include "sip/event_manager/event_manager.h"

#include "base/guard.h"
#include "base/log.h"
#include "base/ordered_map.h"

#include <algorithm>

namespace calvoro::sip {

namespace detail {

struct ListenerEntry {
    ListenerKey key;
    EventManager::Listener call;
    // Cleared when the owner takes its listeners out, so that a delivery running
    // from an older copy of the list skips it.
    bool active = true;
};

using ListenerList = std::vector<std::shared_ptr<ListenerEntry>>;

struct ListenerTable {
    // Lists are made at the first registration for a class and stay, in the
    // order the classes were first registered.
    OrderedMap<std::type_index, ListenerList> lists;

    void removeOwner(const void* owner) {
        for (auto& [type, list] : lists) {
            std::erase_if(list, [owner](const std::shared_ptr<ListenerEntry>& entry) {
                if (entry->key.owner != owner) return false;
                entry->active = false;
                return true;
            });
        }
    }
};

} // namespace detail

EventManager::EventManager() : _table(std::make_shared<detail::ListenerTable>()) {}

EventManager::~EventManager() = default;

void EventManager::_addListener(std::type_index type, ListenerKey key, Listener listener) {
    try {
        detail::ListenerList& list = _table->lists[type];
        std::erase_if(
            list, [&key](const std::shared_ptr<detail::ListenerEntry>& entry) { return entry->key == key; });
        list.push_back(
            std::make_shared<detail::ListenerEntry>(detail::ListenerEntry{key, std::move(listener)}));
    } catch (const std::exception& e) {
        Log::error(logcat::ua(),
                   QStringLiteral("EventManager: failed to add a listener: ") + QString::fromUtf8(e.what()));
    }
}

void EventManager::_removeListener(std::type_index type, ListenerKey key, const char* typeName) {
    detail::ListenerList* list = _table->lists.get(type);
    if (!list) return;
    const auto removed = std::erase_if(
        *list, [&key](const std::shared_ptr<detail::ListenerEntry>& entry) { return entry->key == key; });
    if (removed == 0)
        Log::warning(logcat::ua(), QStringLiteral("Failed to remove any listeners for EventType ") +
                                       QString::fromLatin1(typeName));
}

void EventManager::removeListeners(const void* owner) {
    _table->removeOwner(owner);
}

bool EventManager::_hasListeners(std::type_index type) const {
    const detail::ListenerList* list = _table->lists.get(type);
    return list && !list->empty();
}

void EventManager::emit(const EventType& event) {
    const detail::ListenerList* list = _table->lists.get(std::type_index(typeid(event)));
    if (!list || list->empty()) return;
    // Listeners may add or remove listeners, or end this manager's owner, while
    // they run: deliver from a copy and touch no member after this line.
    const detail::ListenerList snapshot = *list;
    for (const auto& entry : snapshot) {
        if (!entry->active) continue;
        guard(
            logcat::ua(),
            [&] { return QStringLiteral("Listener for ") + QString::fromLatin1(event.typeName()); },
            [&] { entry->call(event); });
    }
}

void EventManager::addAllEventHandlers(const EventManager& other) {
    // A copy, so that adding a manager's handlers to itself stays well defined.
    const auto lists = other._table->lists;
    for (const auto& [type, list] : lists)
        for (const auto& entry : list)
            _addListener(type, entry->key, entry->call);
}

void ListenerScope::remember(EventManager& manager) {
    const std::shared_ptr<detail::ListenerTable>& table = manager._table;
    std::erase_if(_tables, [](const std::weak_ptr<detail::ListenerTable>& t) { return t.expired(); });
    for (const auto& known : _tables)
        if (known.lock() == table) return;
    _tables.push_back(table);
}

void ListenerScope::clear() {
    for (const auto& weak : _tables)
        if (const auto table = weak.lock()) table->removeOwner(_owner);
    _tables.clear();
}

} // namespace calvoro::sip

#pragma once

#include "sip/event_manager/event_type.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <vector>

namespace calvoro::sip {

// Who registered a listener: the owner object's address and, when one owner keeps
// several listeners for the same event class on one manager, a tag that tells
// them apart. The bus never dereferences the owner and never keeps it alive.
struct ListenerKey {
    const void* owner = nullptr;
    std::uintptr_t tag = 0;

    ListenerKey(const void* owner, std::uintptr_t tag = 0) : owner(owner), tag(tag) {}
    bool operator==(const ListenerKey&) const = default;
};

namespace detail {
struct ListenerEntry;
struct ListenerTable;
} // namespace detail

// The stack's publish-and-subscribe bus, keyed by the exact class of the event: a
// listener for CallEvent never hears an EventCallFailed. Active objects of the
// stack derive from it; a caller that sends a request may hand a stand-alone one
// to the sender, which emits the outcome there.
//
// Ownership: the manager holds the listeners' callables and nothing else. An
// object that registers a listener removes it (removeListeners(this), or a
// ListenerScope member) before it goes away; a listener that captures its owner
// captures it by raw pointer or weak_ptr, never by shared_ptr, or the owner could
// never be freed.
//
// Delivery (emit) is synchronous, in registration order, to a copy of the list:
// a listener added during a delivery is not called in it, and one taken out with
// remove() is still called in it. removeListeners(owner) is the exception: it is
// what an owner calls when it goes away, so its listeners are not called again,
// not even later in a delivery that is running. A listener that throws is logged
// at error level and does not reach the emitter or the other listeners.
class EventManager {
public:
    using Listener = std::function<void(const EventType&)>;

    EventManager();
    virtual ~EventManager();
    // Listeners are registered on one object; copying them along would call owners
    // that never registered with the copy.
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // Registers listener for events of class E under key. A key registered for E
    // already is replaced and moves to the end of the list.
    template <class E> void on(ListenerKey key, std::function<void(const E&)> listener) {
        static_assert(std::is_base_of_v<EventType, E>, "events derive from EventType");
        if (!listener) return;
        _addListener(std::type_index(typeid(E)), key, [fn = std::move(listener)](const EventType& event) {
            fn(static_cast<const E&>(event));
        });
    }

    // Takes key's listener for E out of the list (a delivery running now still calls
    // it). Logs a warning when E has a list but key is not in it.
    template <class E> void remove(ListenerKey key) {
        static_assert(std::is_base_of_v<EventType, E>, "events derive from EventType");
        _removeListener(std::type_index(typeid(E)), key, E::kTypeName);
    }

    // Takes every listener of owner out, for every event class, at once: none of
    // them is called again, not even in a delivery that is running.
    void removeListeners(const void* owner);

    // Whether E has at least one listener.
    template <class E> bool hasListeners() const {
        static_assert(std::is_base_of_v<EventType, E>, "events derive from EventType");
        return _hasListeners(std::type_index(typeid(E)));
    }

    // Delivers event to the listeners of its exact class.
    void emit(const EventType& event);

    // Registers every listener of other here, class by class and in order, under
    // the keys they have there (a session takes the handlers of its call options).
    void addAllEventHandlers(const EventManager& other);

private:
    friend class ListenerScope;

    void _addListener(std::type_index type, ListenerKey key, Listener listener);
    void _removeListener(std::type_index type, ListenerKey key, const char* typeName);
    bool _hasListeners(std::type_index type) const;

    std::shared_ptr<detail::ListenerTable> _table;
};

// An owner's record of the managers it listens on. Its destructor takes the
// owner's listeners out of every one of them that still exists, so an object that
// listens on objects that may die before it (a transaction, a subscriber) needs no
// bookkeeping of its own. Declare it as the owner's last member, so it goes first.
class ListenerScope {
public:
    explicit ListenerScope(const void* owner) : _owner(owner) {}
    ~ListenerScope() { clear(); }
    ListenerScope(const ListenerScope&) = delete;
    ListenerScope& operator=(const ListenerScope&) = delete;

    template <class E>
    void on(EventManager& manager, std::function<void(const E&)> listener, std::uintptr_t tag = 0) {
        manager.on<E>(ListenerKey(_owner, tag), std::move(listener));
        remember(manager);
    }

    // Removes the owner's listeners from every remembered manager still alive.
    void clear();

private:
    void remember(EventManager& manager);

    const void* _owner;
    std::vector<std::weak_ptr<detail::ListenerTable>> _tables;
};

} // namespace calvoro::sip

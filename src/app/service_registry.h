#pragma once

#include "base/errors.h"

#include <QString>

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

// The application's singletons, keyed by their type. The registry owns each one for
// the life of the process and destroys them in the reverse order of their
// registration, so a later singleton may hold a reference to an earlier one.
//
// The product uses one instance (ServiceRegistry::instance()); a test puts a
// ScopedServiceRegistry in place for its own life, so no two tests share singletons.
// Everything runs on the event loop's thread.
namespace calvoro {

// get<T>() of a type nobody registered, or put<T>() of a type already there.
class ServiceRegistryError : public ErrorImpl {
public:
    explicit ServiceRegistryError(const QString& message) : ErrorImpl(message) {}
};

class ServiceRegistry {
public:
    ServiceRegistry() = default;
    ~ServiceRegistry() { clear(); }
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    // The registry in use: the product's, or the innermost ScopedServiceRegistry's.
    static ServiceRegistry& instance();

    // Registers `service` under T (an interface type may be given explicitly:
    // put<Base>(std::make_unique<Derived>())). Throws ServiceRegistryError when T is
    // already registered or `service` is null.
    template <class T> T& put(std::unique_ptr<T> service) {
        if (!service) throw ServiceRegistryError(QStringLiteral("null service for ") + typeName<T>());
        const std::type_index key(typeid(T));
        if (_services.contains(key))
            throw ServiceRegistryError(typeName<T>() + QStringLiteral(" is already registered"));
        T& reference = *service;
        _services.emplace(key, _order.size());
        _order.push_back(Entry{key, Holder(service.release(), [](void* p) { delete static_cast<T*>(p); })});
        return reference;
    }

    // The singleton registered under T; throws ServiceRegistryError when there is none.
    template <class T> T& get() const {
        if (T* found = find<T>()) return *found;
        throw ServiceRegistryError(typeName<T>() + QStringLiteral(" is not registered"));
    }

    // The singleton registered under T, or null.
    template <class T> T* find() const {
        const auto it = _services.find(std::type_index(typeid(T)));
        return it == _services.end() ? nullptr : static_cast<T*>(_order[it->second].service.get());
    }

    template <class T> bool contains() const { return _services.contains(std::type_index(typeid(T))); }

    std::size_t size() const { return _order.size(); }

    // Destroys every singleton, the last registered first. The product calls it before
    // the event loop's application object goes; the destructor calls it too.
    void clear();

private:
    using Holder = std::unique_ptr<void, void (*)(void*)>;
    struct Entry {
        std::type_index key;
        Holder service;
    };
    template <class T> static QString typeName() { return demangledName(typeid(T)); }
    static QString demangledName(const std::type_info& type);

    std::unordered_map<std::type_index, std::size_t> _services; // index into _order
    std::vector<Entry> _order;                                  // registration order

    friend class ScopedServiceRegistry;
    static ServiceRegistry* s_current;
};

// For tests: a fresh registry that ServiceRegistry::instance() gives while this object
// lives; the previous one comes back after it. Scopes nest.
class ScopedServiceRegistry {
public:
    ScopedServiceRegistry();
    ~ScopedServiceRegistry();
    ScopedServiceRegistry(const ScopedServiceRegistry&) = delete;
    ScopedServiceRegistry& operator=(const ScopedServiceRegistry&) = delete;

    ServiceRegistry& registry() { return _registry; }

private:
    ServiceRegistry _registry;
    ServiceRegistry* _previous = nullptr;
};

} // namespace calvoro

#include "app/service_registry.h"

#include <cxxabi.h>

#include <cstdlib>

namespace calvoro {

ServiceRegistry* ServiceRegistry::s_current = nullptr;

ServiceRegistry& ServiceRegistry::instance() {
    if (s_current) return *s_current;
    static ServiceRegistry product;
    return product;
}

void ServiceRegistry::clear() {
    // One at a time from the back, each leaving the tables before it is destroyed, so
    // a destructor that looks another singleton up finds only those still alive.
    while (!_order.empty()) {
        Holder service = std::move(_order.back().service);
        _services.erase(_order.back().key);
        _order.pop_back();
        service.reset();
    }
}

QString ServiceRegistry::demangledName(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString result = QString::fromUtf8(status == 0 && name ? name : type.name());
    std::free(name);
    return result;
}

ScopedServiceRegistry::ScopedServiceRegistry() : _previous(ServiceRegistry::s_current) {
    ServiceRegistry::s_current = &_registry;
}

ScopedServiceRegistry::~ScopedServiceRegistry() {
    // Its singletons go while it is still the one in use, as the product's do at exit.
    _registry.clear();
    ServiceRegistry::s_current = _previous;
}

} // namespace calvoro

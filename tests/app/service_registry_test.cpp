/*
 * Exercises a registry of singletons keyed by type: lookup, registration under an interface,
 * refused calls, destruction order and nested scopes. Each test opens a ScopedServiceRegistry,
 * whose registry is the one ServiceRegistry::instance() returns until the scope ends. The Probe
 * types append their id to a log when destroyed, so the tests read lifetimes and order from that
 * vector.
 */
#include "app/service_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace calvoro {
namespace {

// Records its destruction, and whether the singleton it depends on was still there.
struct Probe {
    Probe(std::vector<int>& log, int id) : log(log), id(id) {}
    virtual ~Probe() { log.push_back(id); }
    std::vector<int>& log;
    int id;
};
struct First : Probe {
    using Probe::Probe;
};
struct Second : Probe {
    using Probe::Probe;
    // This body runs before ~Probe() appends the id. find() gives null for a missing type where
    // get() throws, which is what a destructor needs.
    ~Second() override { sawFirst = ServiceRegistry::instance().find<First>() != nullptr; }
    // Static, because the object is gone by the time the test looks at the result.
    static inline bool sawFirst = false;
};
struct Third : Probe {
    using Probe::Probe;
};

struct Interface {
    virtual ~Interface() = default;
    virtual int answer() const = 0;
};
struct Implementation final : Interface {
    int answer() const override { return 42; }
};

TEST(ServiceRegistry, GivesEachSingletonByItsType) {
    std::vector<int> log; // outlives the registry, whose singletons write to it
    ScopedServiceRegistry scope;
    First& first = scope.registry().put(std::make_unique<First>(log, 1));
    Second& second = scope.registry().put(std::make_unique<Second>(log, 2));

    EXPECT_EQ(&ServiceRegistry::instance().get<First>(), &first);
    EXPECT_EQ(&ServiceRegistry::instance().get<Second>(), &second);
    EXPECT_TRUE(ServiceRegistry::instance().contains<First>());
    EXPECT_EQ(ServiceRegistry::instance().find<Third>(), nullptr);
    EXPECT_EQ(ServiceRegistry::instance().size(), 2u);
}

TEST(ServiceRegistry, RegistersAnImplementationUnderItsInterface) {
    ScopedServiceRegistry scope;
    // The explicit template argument makes Interface the key; left to deduction, the key would be
    // Implementation.
    scope.registry().put<Interface>(std::make_unique<Implementation>());
    EXPECT_EQ(ServiceRegistry::instance().get<Interface>().answer(), 42);
    EXPECT_FALSE(ServiceRegistry::instance().contains<Implementation>());
}

TEST(ServiceRegistry, RefusesAMissingTypeADuplicateAndNull) {
    std::vector<int> log; // outlives the registry, whose singletons write to it
    ScopedServiceRegistry scope;
    try {
        (void)scope.registry().get<First>();
        FAIL() << "no error";
    } catch (const ServiceRegistryError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("First"))) << error.message().toStdString();
        EXPECT_TRUE(error.message().contains(QStringLiteral("not registered")));
    }
    First& first = scope.registry().put(std::make_unique<First>(log, 1));
    // put() takes ownership even when it throws, so the duplicate is destroyed on the way out and
    // logs its 9.
    EXPECT_THROW(scope.registry().put(std::make_unique<First>(log, 9)), ServiceRegistryError);
    // The refused one was destroyed; the registered one stays.
    EXPECT_EQ(log, std::vector<int>{9});
    EXPECT_EQ(&scope.registry().get<First>(), &first);
    EXPECT_THROW(scope.registry().put(std::unique_ptr<Third>()), ServiceRegistryError);
}

TEST(ServiceRegistry, DestroysInTheReverseOrderOfRegistration) {
    std::vector<int> log;
    // Another test destroys a Second too, so the shared flag is reset before this run.
    Second::sawFirst = false;
    {
        ScopedServiceRegistry scope;
        scope.registry().put(std::make_unique<First>(log, 1));
        scope.registry().put(std::make_unique<Second>(log, 2));
        scope.registry().put(std::make_unique<Third>(log, 3));
    }
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
    // A singleton's destructor still finds the ones registered before it.
    EXPECT_TRUE(Second::sawFirst);
}

TEST(ServiceRegistry, AScopeHidesTheOuterRegistryAndGivesItBack) {
    std::vector<int> log;
    ScopedServiceRegistry outer;
    First& outerFirst = outer.registry().put(std::make_unique<First>(log, 1));
    {
        ScopedServiceRegistry inner;
        // The inner scope starts empty: a lookup does not fall through to the outer registry.
        EXPECT_EQ(ServiceRegistry::instance().find<First>(), nullptr);
        inner.registry().put(std::make_unique<First>(log, 2));
        EXPECT_EQ(ServiceRegistry::instance().get<First>().id, 2);
    }
    EXPECT_EQ(log, std::vector<int>{2});
    EXPECT_EQ(&ServiceRegistry::instance().get<First>(), &outerFirst);
}

} // namespace
} // namespace calvoro

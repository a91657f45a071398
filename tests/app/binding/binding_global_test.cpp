#include "app/binding/binding_global.h"

#include "app/config/deployment_settings.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "support/fake_clock.h"
#include "support/memory_secure_store.h"
#include "support/printers.h"
#include "support/recording_ui_bridge.h"
#include "support/task_probe.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::testing::FakeClock;
using testing::probe;
namespace keys = storage_keys;

class BindingGlobalTest : public ::testing::Test {
protected:
    void setUpRegistry() {
        auto running = probe(setUp(scope.registry(), services));
        clock.runDue();
        ASSERT_TRUE(running.done());
        ASSERT_FALSE(running.failed());
    }

    testing::MemorySecureStore store;
    FakeClock clock;
    SecureStorageManager storage{store, clock};
    testing::RecordingUiBridge ui;
    DeploymentSettings settings;
    BindingServices services{storage, clock, ui, settings};
    ScopedServiceRegistry scope;
};

TEST_F(BindingGlobalTest, RegistersTheStoredSessionAndAnEmptyProfile) {
    store.entries.insert(
        keys::kUserData,
        QStringLiteral(R"({"token_type":1,"token":"t","refresh_token":"r","domain_name":"d.example.test"})"));
    store.entries.insert(keys::kUserSipAccount,
                         QStringLiteral(R"({"password":"p","device":"1001","label":"A"})"));
    setUpRegistry();
    const UserSession& session = ServiceRegistry::instance().get<UserSession>();
    ASSERT_TRUE(session.isSignedIn());
    EXPECT_EQ(session.token()->domainName, std::optional<QString>(QStringLiteral("d.example.test")));
    EXPECT_EQ(session.sipAccount()->device, std::optional<QString>(QStringLiteral("1001")));
    EXPECT_FALSE(ServiceRegistry::instance().get<SipUserProfileSession>().profile().has_value());
}

TEST_F(BindingGlobalTest, ACorruptStoredSessionStartsSignedOut) {
    store.entries.insert(keys::kUserData, QStringLiteral(R"({"token_type":1,"token":null})"));
    store.entries.insert(keys::kUserSipAccount, QStringLiteral("{}"));
    setUpRegistry();
    EXPECT_FALSE(ServiceRegistry::instance().get<UserSession>().isSignedIn());
    EXPECT_FALSE(store.entries.contains(keys::kUserData));
    EXPECT_FALSE(store.entries.contains(keys::kUserSipAccount));
    EXPECT_TRUE(ServiceRegistry::instance().contains<SipUserProfileSession>());
}

} // namespace
} // namespace calvoro

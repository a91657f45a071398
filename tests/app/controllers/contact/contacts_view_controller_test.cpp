/*
 * The search bar's state and the microphone request of ContactsViewController are tested on a fake
 * platform. Signal spies attached to the controller count what closing the bar reports, and the
 * fake's call list shows what the permission service asked for.
 */
#include "app/controllers/contact/contacts_view_controller.h"

#include "support/fake_permission_platform.h"
#include "support/task_probe.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace calvoro::testing {
namespace {

class ContactsViewControllerTest : public ::testing::Test {
protected:
    // The order of these members matters: each takes a reference or pointer to one declared above
    // it. They are built from top to bottom and destroyed in reverse, so the spies go before the
    // controller.
    FakePermissionPlatform platform;
    PermissionHandlerService permissions{platform};
    ContactsViewController controller{permissions};
    QSignalSpy text{&controller, &ContactsViewController::searchTextChanged};
    QSignalSpy open{&controller, &ContactsViewController::searchOpenChanged};
    QSignalSpy focusAway{&controller, &ContactsViewController::searchFocusAway};
};

TEST_F(ContactsViewControllerTest, CloseSearchBarClearsTheTextAndTheFlag) {
    controller.setSearchOpen(true);
    controller.setSearchText(QStringLiteral("Dupont"));
    // Opening the bar and typing already emitted signals. Clearing the spies leaves only those of
    // closeSearchBar() to be counted.
    text.clear();
    open.clear();

    controller.closeSearchBar();
    EXPECT_TRUE(controller.searchText().isEmpty());
    EXPECT_FALSE(controller.isSearchOpen());
    ASSERT_EQ(text.count(), 1);
    EXPECT_EQ(text.at(0).at(0).toString(), QString());
    ASSERT_EQ(open.count(), 1);
    EXPECT_FALSE(open.at(0).at(0).toBool());
    EXPECT_EQ(focusAway.count(), 1);
}

// A closed, empty bar: the text and the flag report no change.
TEST_F(ContactsViewControllerTest, CloseSearchBarOnAClosedEmptyBarChangesNothing) {
    controller.closeSearchBar();
    EXPECT_TRUE(controller.searchText().isEmpty());
    EXPECT_FALSE(controller.isSearchOpen());
    EXPECT_EQ(text.count(), 0);
    EXPECT_EQ(open.count(), 0);
}

TEST_F(ContactsViewControllerTest, MicrophonePermissionGoesThroughTheService) {
    // A denied status makes the service go on to ask. The call list then shows the status query
    // first and the request second, and the returned value is that of the request.
    platform.statuses[Permission::microphone] = PermissionStatus::denied;
    auto status = probe(controller.initMicrophonePermissions());
    ASSERT_TRUE(status.done());
    EXPECT_EQ(status.value(), PermissionStatus::granted);
    EXPECT_EQ(platform.calls,
              QStringList({QStringLiteral("status:microphone"), QStringLiteral("request:microphone")}));
    EXPECT_TRUE(controller.getPermissionsByPlatform().isEmpty());
}

} // namespace
} // namespace calvoro::testing

/*
 * Opens the rights screen through the router and checks how its switches, Next, Skip and settings
 * dialog follow the state of the listed permissions. A test fills permissionList and the scripted
 * permission platform first, then calls openRights, which signs in, starts the app and waits for
 * the first read of the statuses. From there it clicks widgets or signals a return to the program,
 * and judges by the widgets, the router's location and the calls the platform recorded.
 */
#include "views/rights/rights_view.h"

#include "support/shell_fixture.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::waitUntil;

class RightsTest : public testing::ShellFixture {
protected:
    // Set permissionList and the scripted statuses before calling this: it returns after a read
    // has been counted, so the switches can be checked straight away.
    RightsView& openRights() {
        signIn();
        makeApp();
        router().push(QStringLiteral("/home/rights"));
        settle();
        auto* rights = qobject_cast<RightsView*>(router().currentPage());
        EXPECT_NE(rights, nullptr);
        EXPECT_TRUE(waitUntil([&] { return rights->controller().reads() >= 1; }));
        return *rights;
    }
    static QPushButton* button(QWidget& in, const char* name) {
        return in.findChild<QPushButton*>(QString::fromLatin1(name));
    }
};

TEST_F(RightsTest, AMissingPermissionHidesNextUntilGrantedOnTheReturnToTheProgram) {
    permissionList = {Permission::microphone, Permission::camera};
    // Microphone gets no status here, so it counts as missing: one granted entry out of two is not
    // enough to show Next.
    permissions.statuses[Permission::camera] = PermissionStatus::granted;
    RightsView& rights = openRights();
    EXPECT_TRUE(rights.nextButton()->isHidden());
    EXPECT_FALSE(rights.skipButton()->isHidden());
    ASSERT_NE(rights.switchOf(Permission::camera), nullptr);
    EXPECT_TRUE(rights.switchOf(Permission::camera)->isChecked());
    EXPECT_FALSE(rights.switchOf(Permission::camera)->isEnabled());
    EXPECT_FALSE(rights.switchOf(Permission::microphone)->isChecked());

    // Granted in the system's settings while away: read again on the return.
    permissions.statuses[Permission::microphone] = PermissionStatus::granted;
    // Taken before the lifecycle signal, so the wait below needs a fresh read and cannot be met by
    // the one openRights saw.
    const int reads = rights.controller().reads();
    rights.controller().didChangeAppLifecycleState(Qt::ApplicationActive);
    ASSERT_TRUE(waitUntil([&] { return rights.controller().reads() > reads; }));
    QCheckBox* microphone = rights.switchOf(Permission::microphone);
    EXPECT_TRUE(microphone->isChecked());
    EXPECT_FALSE(microphone->isEnabled());
    EXPECT_FALSE(rights.nextButton()->isHidden());

    // The back key does not leave it; Next does.
    router().back();
    EXPECT_EQ(router().location(), QStringLiteral("/home/rights"));
    QTest::mouseClick(rights.nextButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(router().location(), QStringLiteral("/home"));
}

TEST_F(RightsTest, APermanentDenialOpensTheDialogWhoseOpenAppSettingsAsksThePlatform) {
    permissionList = {Permission::microphone};
    // The answer the platform gives once the click on the switch makes the screen request the
    // permission.
    permissions.requestAnswers[Permission::microphone] = PermissionStatus::permanentlyDenied;
    RightsView* shown = &openRights();
    QTest::mouseClick(shown->switchOf(Permission::microphone), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown->settingsDialog().isOpen(); }));
    EXPECT_TRUE(permissions.calls.contains(QStringLiteral("request:microphone")));
    QWidget* card = shown->settingsDialog().card();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(
        testing::matchesBaseline(testing::grabWidget(*host), QStringLiteral("rights_dialog_fr_500x750")));
    QTest::mouseClick(button(*card, "rightsDialogOpenSettings"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return permissions.calls.contains(QStringLiteral("openAppSettings")); }));
    EXPECT_TRUE(waitUntil([&] { return !shown->settingsDialog().isOpen(); }));
}

TEST_F(RightsTest, WithTheEmptyListOnlyTheHeadingSkipAndNext) {
    // permissionList is left empty, so nothing is missing: Next shows from the start and the
    // platform is not called at all.
    RightsView& rights = openRights();
    EXPECT_FALSE(rights.nextButton()->isHidden());
    EXPECT_FALSE(rights.skipButton()->isHidden());
    EXPECT_TRUE(rights.findChildren<QCheckBox*>().isEmpty());
    EXPECT_TRUE(permissions.calls.isEmpty());
    EXPECT_TRUE(
        testing::matchesBaseline(testing::grabWidget(*host), QStringLiteral("rights_empty_fr_500x750")));
    QTest::mouseClick(rights.skipButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(router().location(), QStringLiteral("/home"));
}

} // namespace
} // namespace calvoro

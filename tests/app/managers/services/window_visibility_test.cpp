#include "app/managers/services/window_visibility.h"

#include "support/fake_window_host.h"
#include "support/task_probe.h"

#include <gtest/gtest.h>

namespace calvoro::testing {
namespace {

// The fake host as the main window for one test, with a tray or without.
class WindowVisibility : public ::testing::Test {
protected:
    void SetUp() override {
        host.allowShowing();
        host.calls.clear();
        setMainWindowHost(&host);
        setTrayAvailable([this] { return tray; });
    }
    void TearDown() override {
        setMainWindowHost(nullptr);
        setTrayAvailable(nullptr);
    }
    void run(QCoro::Task<>&& task) {
        auto running = probe(std::move(task));
        ASSERT_TRUE(running.done());
        ASSERT_FALSE(running.failed());
    }

    FakeWindowHost host;
    bool tray = true;
};

const QStringList kFocus{QStringLiteral("alwaysOnTop:1"), QStringLiteral("raiseAndActivate"),
                         QStringLiteral("alwaysOnTop:0")};

struct ShowCase {
    const char* name;
    bool visible;
    bool minimized;
    QStringList before; // the calls before the focus
};

class ShowWindowsAndFocus : public WindowVisibility, public ::testing::WithParamInterface<ShowCase> {};

// Whatever state the window was in, it ends shown, not minimised, focused, and not on
// top: "always on top" is set just around the focus.
TEST_P(ShowWindowsAndFocus, EndsShownFocusedAndNotOnTop) {
    const ShowCase& c = GetParam();
    host.visible = c.visible;
    host.minimized = c.minimized;
    run(showWindowsAndFocus());
    EXPECT_EQ(host.calls, c.before + kFocus);
    EXPECT_TRUE(host.visible);
    EXPECT_FALSE(host.minimized);
    EXPECT_TRUE(host.active);
    EXPECT_FALSE(host.alwaysOnTop);
}

INSTANTIATE_TEST_SUITE_P(
    States, ShowWindowsAndFocus,
    ::testing::Values(
        ShowCase{"Shown", true, false, {}}, ShowCase{"Hidden", false, false, {QStringLiteral("show")}},
        ShowCase{"Minimised", true, true, {QStringLiteral("restore")}},
        ShowCase{"HiddenAndMinimised", false, true, {QStringLiteral("restore"), QStringLiteral("show")}}),
    [](const ::testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.name); });

// Before the window may be shown nothing is raised or set on top.
TEST_F(WindowVisibility, NothingIsFocusedBeforeTheWindowMayShow) {
    FakeWindowHost early; // allowShowing not called
    setMainWindowHost(&early);
    run(showWindowsAndFocus());
    EXPECT_FALSE(early.calls.contains(QStringLiteral("raiseAndActivate")));
    EXPECT_FALSE(early.calls.contains(QStringLiteral("alwaysOnTop:1")));
    EXPECT_FALSE(early.visible);
    early.calls.clear();
    run(hideWindow());
    EXPECT_TRUE(early.calls.isEmpty()) << early.calls.join(u',').toStdString();
}

TEST_F(WindowVisibility, HideWindowHidesToTheTrayOrMinimisesWithoutOne) {
    host.visible = true;
    run(hideWindow());
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("hide")});
    EXPECT_FALSE(host.visible);

    host.calls.clear();
    host.visible = true;
    tray = false;
    run(hideWindow());
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("minimize")});
    EXPECT_TRUE(host.visible);
    EXPECT_TRUE(host.minimized);
}

TEST_F(WindowVisibility, WithNoTrayAnswerHidingMinimises) {
    setTrayAvailable(nullptr);
    host.visible = true;
    run(hideWindow());
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("minimize")});
}

// A shown window is hidden, a hidden or minimised one comes back focused.
TEST_F(WindowVisibility, ToggleHidesAShownWindowAndBringsBackTheOthers) {
    host.visible = true;
    run(_toggleWindowVisibility());
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("hide")});

    host.calls.clear();
    run(_toggleWindowVisibility());
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("show")} + kFocus);

    host.calls.clear();
    host.minimized = true;
    run(_toggleWindowVisibility());
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("restore")} + kFocus);
}

TEST_F(WindowVisibility, WithoutAHostNothingHappens) {
    setMainWindowHost(nullptr);
    run(showWindowsAndFocus());
    run(hideWindow());
    run(_toggleWindowVisibility());
    EXPECT_TRUE(host.calls.isEmpty());
}

} // namespace
} // namespace calvoro::testing

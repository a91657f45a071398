/*
 * Drives the settings pages with mouse and keyboard in a full application shell and checks where
 * the router ends up. The shared fixture signs in, builds the app and opens the settings list, so
 * its tests begin one level below "/home". From there they open the call and devices pages, leave
 * pages by arrow, Escape or the mouse's back button, and press the title bar's close button while
 * a tray is present. Navigation is followed by settle(), so that location and page are read once
 * pending work is done.
 */
#include "views/settings/settings_view.h"

#include "app/managers/services/window_visibility.h"
#include "support/settings_shell_fixture.h"
#include "views/kit/custom_action_bar_window.h"
#include "views/settings/call_settings_view.h"
#include "views/settings/devices_settings_view.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ShellFixture;

const QString kSettings = QStringLiteral("/home/settings");

class SettingsNavigation : public ShellFixture {
protected:
    // Signing in has to come before the navigation: without a token the router redirects settings
    // locations to the signed-out menu, and the cast below would give null.
    void SetUp() override {
        ShellFixture::SetUp();
        homeFactory = testing::plainHome;
        signIn();
        makeApp();
        router().go(kSettings);
        settle();
        list = qobject_cast<SettingsView*>(router().currentPage());
        // GoogleTest skips the test body after a fatal failure in SetUp(), which is why the tests
        // use list without checking it.
        ASSERT_NE(list, nullptr);
    }
    // Sends a lone press with no release, straight to the given widget, so going back must happen
    // on the press. The point is centred and 4 pixels above the bottom edge: in a widget of 500 by
    // 600 it is (250, 596). The global position is mapped from the same point so that both agree.
    void pressMouseBack(QWidget* on) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(on->width() / 2.0, on->height() - 4.0),
                          on->mapToGlobal(QPointF(on->width() / 2.0, on->height() - 4.0)), Qt::BackButton,
                          Qt::BackButton, Qt::NoModifier);
        QApplication::sendEvent(on, &press);
        settle();
    }

    // Owned by the application, not by the fixture. It stays usable while other pages lie on top
    // of the list, so tests can pop back and go on with it.
    SettingsView* list = nullptr;
};

// No locale is set here, so the expected texts are in the language of the shell fixture's default.
// The arrows and the back button are checked by accessible name, the text a screen reader
// announces.
TEST_F(SettingsNavigation, TheTitleAndTheTwoCardsSayWhatTheyLeadTo) {
    EXPECT_EQ(list->titleLabel()->text(), QStringLiteral("Paramètres"));
    EXPECT_EQ(list->callSettingsArrow()->accessibleName(), QStringLiteral("Paramètres d'appel"));
    EXPECT_EQ(list->devicesSettingsArrow()->accessibleName(), QStringLiteral("Periphériques"));
    EXPECT_EQ(list->backButton()->accessibleName(), QStringLiteral("Retour"));
}

// A press anywhere on a row opens its page: its text, its icon's side, its arrow.
TEST_F(SettingsNavigation, APressOnARowOpensItsPage) {
    // The row is reached as the parent of its arrow, and its label is then found by text among the
    // row's children.
    QWidget* callRow = list->callSettingsArrow()->parentWidget();
    QLabel* text = nullptr;
    for (QLabel* l : callRow->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Paramètres d'appel")) text = l;
    ASSERT_NE(text, nullptr);
    // The click goes to the label, not to the row, to show that a child widget does not swallow
    // it.
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(10, text->height() / 2));
    settle();
    EXPECT_EQ(router().location(), QStringLiteral("/home/settings/call_settings"));
    EXPECT_NE(qobject_cast<CallSettingsView*>(router().currentPage()), nullptr);
    // The list must remain under the opened page, since the pop() below relies on returning to it.
    EXPECT_EQ(router().stack(), (QStringList{"/home", kSettings, "/home/settings/call_settings"}));

    router().pop();
    settle();
    QWidget* devicesRow = list->devicesSettingsArrow()->parentWidget();
    // QTest delivers the click to the widget it is given, so this one reaches the row itself and
    // not a child.
    QTest::mouseClick(devicesRow, Qt::LeftButton, {}, QPoint(4, devicesRow->height() / 2));
    settle();
    EXPECT_EQ(router().location(), QStringLiteral("/home/settings/devices_settings"));
    EXPECT_NE(qobject_cast<DevicesSettingsView*>(router().currentPage()), nullptr);

    router().pop();
    settle();
    QTest::mouseClick(list->devicesSettingsArrow(), Qt::LeftButton);
    settle();
    EXPECT_EQ(router().location(), QStringLiteral("/home/settings/devices_settings"));
    router().pop();
    settle();
    // A press that leaves the row before its release, or another button, opens nothing.
    QTest::mousePress(callRow, Qt::LeftButton, {}, QPoint(4, 4));
    // The release still goes to the row although its point is 40 pixels below the bottom edge,
    // much as a held mouse button would deliver it. The row therefore has to check the position
    // before it opens anything.
    QTest::mouseRelease(callRow, Qt::LeftButton, {}, QPoint(4, callRow->height() + 40));
    QTest::mouseClick(callRow, Qt::RightButton, {}, QPoint(4, 4));
    settle();
    EXPECT_EQ(router().location(), kSettings);
}

// Escape leaves a settings page whatever holds the focus there: each control the
// keyboard reaches on each page.
TEST_F(SettingsNavigation, EscapeGoesBackWhateverHasTheFocus) {
    // Keyboard focus needs an active window. Without the wait, focusWidget() would not report the
    // control just focused and the loop would skip it.
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    for (const auto& [location, parent] :
         {std::pair{kSettings, QStringLiteral("/home")},
          std::pair{QStringLiteral("/home/settings/call_settings"), kSettings},
          std::pair{QStringLiteral("/home/settings/devices_settings"), kSettings}}) {
        router().go(location);
        settle();
        QStringList reached;
        // The index n walks the controls of one page, and the list of controls is rebuilt in each
        // round, because Escape leaves the page and coming back may create new widgets. With three
        // controls n runs 0, 1, 2 and the loop ends at 3.
        for (int n = 0;; ++n) {
            // Only needed after an Escape that worked; a control that was skipped leaves the page
            // open.
            if (router().location() != location) {
                router().go(location);
                settle();
            }
            QWidget* page = router().currentPage();
            QList<QWidget*> controls;
            for (QWidget* w : page->findChildren<QWidget*>())
                if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled()) controls << w;
            if (n >= controls.size()) break;
            QWidget* control = controls.at(n);
            control->setFocus(Qt::TabFocusReason);
            // A control may refuse the focus or pass it to another widget. It is skipped, since
            // the key press would not test the focus it is meant to test.
            if (QApplication::focusWidget() != control) continue;
            const QString name =
                control->metaObject()->className() + QStringLiteral("#") + control->objectName();
            reached << name;
            QTest::keyClick(control, Qt::Key_Escape);
            settle();
            EXPECT_EQ(router().location(), parent)
                << location.toStdString() << " from " << name.toStdString();
        }
        // Keeps the loop from passing without having tried a single control.
        EXPECT_FALSE(reached.isEmpty()) << location.toStdString();
    }
}

// Starts from the back button so that one Tab has a known target. The later Escape is sent to
// whatever holds the focus on the new page, so the test also depends on the focus being somewhere
// after the page opens.
TEST_F(SettingsNavigation, TheKeyboardReachesAPageAndComesBack) {
    list->backButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list->backButton(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), list->callSettingsArrow());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle();
    ASSERT_EQ(router().location(), QStringLiteral("/home/settings/call_settings"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(router().location(), kSettings);
}

struct BackCase {
    const char* name;
    const char* location;
    int way; // 0 the back arrow, 1 Escape, 2 the mouse's back button
    const char* parent;
};

void PrintTo(const BackCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsBack : public SettingsNavigation, public ::testing::WithParamInterface<BackCase> {};

TEST_P(SettingsBack, ReturnsToTheParent) {
    const BackCase& c = GetParam();
    router().go(QString::fromLatin1(c.location));
    settle();
    // The cast to the common base lets one test body serve all three pages through backButton()
    // and body().
    auto* page = qobject_cast<SettingsPage*>(router().currentPage());
    ASSERT_NE(page, nullptr);
    if (c.way == 0) {
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
    } else if (c.way == 1) {
        // Focus is put on the page itself, which covers Escape when no control inside it is
        // focused.
        page->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(page, Qt::Key_Escape);
    } else {
        pressMouseBack(page->body());
    }
    settle();
    EXPECT_EQ(router().location(), QString::fromLatin1(c.parent));
}

// Three pages times three ways make nine cases. The list returns to "/home", while the two pages
// below it return to the list and not straight home.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsBack,
    ::testing::Values(BackCase{"ListByArrow", "/home/settings", 0, "/home"},
                      BackCase{"ListByEscape", "/home/settings", 1, "/home"},
                      BackCase{"ListByMouse", "/home/settings", 2, "/home"},
                      BackCase{"CallByArrow", "/home/settings/call_settings", 0, "/home/settings"},
                      BackCase{"CallByEscape", "/home/settings/call_settings", 1, "/home/settings"},
                      BackCase{"CallByMouse", "/home/settings/call_settings", 2, "/home/settings"},
                      BackCase{"DevicesByArrow", "/home/settings/devices_settings", 0, "/home/settings"},
                      BackCase{"DevicesByEscape", "/home/settings/devices_settings", 1, "/home/settings"},
                      BackCase{"DevicesByMouse", "/home/settings/devices_settings", 2, "/home/settings"}),
    [](const auto& info) { return std::string(info.param.name); });

class SettingsClose : public SettingsNavigation, public ::testing::WithParamInterface<const char*> {};

TEST_P(SettingsClose, TheTitleBarsCloseHidesTheWindowToTheTray) {
    router().go(QString::fromLatin1(GetParam()));
    settle();
    // Host and tray check are installed through free functions, outside the fixture, and must be
    // in place before the close button is pressed. The callback reports a tray, which is the
    // condition for hiding instead of closing.
    setMainWindowHost(&window);
    setTrayAvailable([] { return true; });
    window.allowShowing();
    window.show();
    auto* bar = router().currentPage()->findChild<CustomActionBarWindow*>();
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    // Two separate flags: the window must have gone from the screen without having been closed.
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.closed);
    // The window belongs to this fixture and goes away with it, so neither the pointer to it nor
    // the tray answer may stay behind for later tests.
    setTrayAvailable({});
    setMainWindowHost(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsClose,
                         ::testing::Values("/home/settings", "/home/settings/call_settings",
                                           "/home/settings/devices_settings"));

} // namespace
} // namespace calvoro

/*
 * Checks the small Qt widgets and helpers that the views share: snack bars, cached icons, action
 * buttons, the title bar, overlays and elapsed-time text. Most run alone first; a gallery then
 * puts several in one picture and compares it with a stored baseline. Kit timers run on a fake
 * clock that moves only when a test advances it. The title bar talks to a fake window host that
 * records calls and state, so a click is judged by what reached the host. Functions that depend on
 * their input alone are checked through tables of cases.
 */
#include "app/i18n/l10n.h"
#include "app/managers/services/window_visibility.h"
#include "platform/window/window_host.h"
#include "support/fake_clock.h"
#include "support/fake_window_host.h"
#include "support/screenshot.h"
#include "views/kit/action_button.h"
#include "views/kit/custom_action_bar_window.h"
#include "views/kit/custom_snack_bar.h"
#include "views/kit/elapsed_time.h"
#include "views/kit/kit_theme.h"
#include "views/kit/overlay.h"
#include "views/views_ui_bridge.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::testing::FakeClock;
using testing::FakeWindowHost;

class KitTest : public ::testing::Test {
protected:
    // The kit is given a pointer to the fixture's own clock, so durations can be checked to the
    // millisecond without waiting for them.
    void SetUp() override {
        testing::prepareScreenshots();
        applyApplicationTheme(*qApp);
        setKitTimers(&clock);
    }
    // Runs before the fixture's members are destroyed, so the kit lets go of the clock while it
    // still exists.
    void TearDown() override { setKitTimers(nullptr); }
    FakeClock clock;
};

// --- Snack bar ---

TEST_F(KitTest, ANewSnackBarDropsTheShownOneAndLeavesAfterFourSeconds) {
    QWidget window;
    window.resize(500, 750);
    SnackBarHost& host = SnackBarHost::install(window);
    // Installing twice on one window gives back the same host, so callers need not know whether
    // one is already there.
    EXPECT_EQ(&SnackBarHost::install(window), &host);
    window.show();
    // The message is asked for from a child, as a view would do: the host is found through the
    // window the widget lies in.
    auto* inner = new QLabel(&window);

    ASSERT_TRUE(CustomSnackBar::show(inner, QStringLiteral("first")));
    clock.advance(1000);
    ASSERT_TRUE(CustomSnackBar::show(inner, QStringLiteral("second")));
    EXPECT_EQ(host.text(), QStringLiteral("second"));
    // The second message reused the host: it replaced the text and stacked nothing.
    EXPECT_EQ(window.findChildren<SnackBarHost*>().size(), 1);
    // The first message's time no longer counts: the second stays its own 4 s.
    clock.advance(3500);
    EXPECT_TRUE(host.isShowing());
    // The first message came at 0 ms and the second at 1000, so the clock now reads 4500: past the
    // first one's end at 4000, short of the second's at 5000. Another 499 gives 4999, still
    // showing, and the last millisecond ends it.
    clock.advance(499);
    EXPECT_TRUE(host.isShowing());
    clock.advance(1);
    EXPECT_FALSE(host.isShowing());
    // QRect::bottom() is top + height - 1, so a host flush with the bottom of the 750 pixel window
    // reads 749.
    EXPECT_EQ(host.geometry().bottom(), window.height() - 1);
    EXPECT_EQ(host.width(), window.width());
}

TEST_F(KitTest, WithoutAWindowOrAHostNoSnackBarIsShown) {
    EXPECT_FALSE(CustomSnackBar::show(nullptr, QStringLiteral("lost")));
    QWidget bare;
    EXPECT_FALSE(CustomSnackBar::show(&bare, QStringLiteral("lost")));
    // A failed show must not install a host as a side effect.
    EXPECT_TRUE(bare.findChildren<SnackBarHost*>().isEmpty());

    // The services' bridge before the shell is in the window, and once the window is gone.
    ViewsUiBridge bridge;
    EXPECT_FALSE(bridge.isNavigatorMounted());
    bridge.showSnackBar(QStringLiteral("lost"));
    // Held by a pointer so that the test can destroy the window while the bridge still has it set.
    auto window = std::make_unique<QWidget>();
    SnackBarHost& host = SnackBarHost::install(*window);
    bridge.setWindow(window.get());
    // A window alone is not enough: until the navigator is marked as mounted, the message does not
    // appear.
    bridge.showSnackBar(QStringLiteral("not mounted"));
    EXPECT_FALSE(host.isShowing());
    bridge.setNavigatorMounted(true);
    bridge.showSnackBar(QStringLiteral("shown"));
    EXPECT_EQ(host.text(), QStringLiteral("shown"));
    // Nobody calls setNavigatorMounted(false) here: the bridge has to notice by itself that the
    // window is gone. The host died with the window, so from this point only the bridge may be
    // used.
    window.reset();
    EXPECT_FALSE(bridge.isNavigatorMounted());
    bridge.showSnackBar(QStringLiteral("lost again"));
}

// --- Theme and icons ---

TEST_F(KitTest, PasswordFieldsShowBulletsAndIconsAreCachedPerIconColourAndSize) {
    QLineEdit field;
    field.setEchoMode(QLineEdit::Password);
    field.setText(QStringLiteral("abc"));
    // QLineEdit takes its mask character from the style, so this checks what the theme has set:
    // three letters read as three U+2022.
    EXPECT_EQ(field.displayText(), QString(3, QChar(0x2022)));

    // The cache lives as long as the process: colours that no other case draws, new
    // at each run of this one, so the pictures are drawn here for the first time.
    static int run = 0;
    ++run;
    // Run 1 gives blue 1 and alpha 255. At run 256 blue wraps to 0 and alpha drops to 254, so
    // repeating the test in one process still yields new colours.
    const QColor first = QColor::fromRgb(0x12, 0x34, run % 256, 255 - run / 256);
    const QColor second = QColor::fromRgb(0x56, 0x78, run % 256, 255 - run / 256);
    // Other tests in the same process may have filled the cache already, so only the growth is
    // compared.
    const int before = iconCacheSize();
    const QPixmap a = iconPixmap(SVGIcon::phone, first, QSizeF(20, 20));
    const QPixmap b = iconPixmap(SVGIcon::phone, first, QSizeF(20, 20));
    // Copies of a QPixmap share their cacheKey, while two separate drawings would differ: equal
    // keys prove that the second call drew nothing.
    EXPECT_EQ(a.cacheKey(), b.cacheKey());
    EXPECT_EQ(iconCacheSize(), before + 1);
    // Each of these three calls changes one part of the key against the first picture: the colour,
    // then the size, then the icon. Together with that picture they make four new entries.
    iconPixmap(SVGIcon::phone, second, QSizeF(20, 20));
    iconPixmap(SVGIcon::phone, first, QSizeF(24, 24));
    iconPixmap(SVGIcon::user, first, QSizeF(20, 20));
    EXPECT_EQ(iconCacheSize(), before + 4);
    EXPECT_EQ(a.size(), QSize(20, 20));
}

// --- Action button ---

// The theme's primary colour, the raised face and its caption grey.
constexpr QRgb kPrimaryBlue = 0xFF0984E3;
constexpr QRgb kRaisedLight = 0xFFFCFCFC;
constexpr QRgb kCaptionGrey = 0xFF636E72;

// One look and its three expected colours. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits or underscores.
struct ButtonCase {
    const char* name;
    ActionButton::Options options;
    QRgb fill, text, icon;
};

// Needs neither the kit's clock nor a widget, since colorsOf is static and works from the options
// alone.
class ActionButtonColors : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(ActionButtonColors, FollowTheFillAndTheActiveLook) {
    const ActionButton::Colors colors = ActionButton::colorsOf(GetParam().options);
    // rgba() includes the alpha byte, so the expected values have to start with FF to compare
    // equal.
    EXPECT_EQ(colors.fill.rgba(), GetParam().fill);
    EXPECT_EQ(colors.text.rgba(), GetParam().text);
    EXPECT_EQ(colors.icon.rgba(), GetParam().icon);
}

// Without a fill colour, "active" swaps two colours: blue icon on a light face becomes light icon
// on a blue face, and the caption stays grey. With a fill colour, the caption takes that colour
// and "active" changes nothing, so both red rows expect the same values.
INSTANTIATE_TEST_SUITE_P(
    Looks, ActionButtonColors,
    ::testing::Values(
        ButtonCase{"active", {.title = "Mute", .active = true}, kPrimaryBlue, kCaptionGrey, kRaisedLight},
        ButtonCase{"inactive", {.title = "Hold"}, kRaisedLight, kCaptionGrey, kPrimaryBlue},
        // A red fill wins over "active": light icon, red caption.
        ButtonCase{"redActive",
                   {.title = "Hang up", .active = true, .fillColor = QColor(0xFFD63031)},
                   0xFFD63031,
                   0xFFD63031,
                   kRaisedLight},
        ButtonCase{"redInactive",
                   {.title = "Hang up", .fillColor = QColor(0xFFD63031)},
                   0xFFD63031,
                   0xFFD63031,
                   kRaisedLight}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KitTest, AKeypadKeyHasNoCaptionAndAPressCallsBack) {
    ActionButton key({.title = "2", .subTitle = "abc", .number = true});
    ActionButton control({.title = "Mute", .icon = SVGIcon::microphone});
    // Only the control has a caption under its circle, so the key asks for less height.
    EXPECT_LT(key.sizeHint().height(), control.sizeHint().height());
    int presses = 0;
    QObject::connect(&key, &ActionButton::clicked, [&] { ++presses; });
    key.resize(key.sizeHint());
    key.show();
    // The circle begins 6 pixels below the top edge, so adding half the diameter aims at its
    // centre.
    QTest::mouseClick(&key, Qt::LeftButton, {}, QPoint(key.width() / 2, 6 + ActionButton::kDiameter / 2));
    // A press outside the circle is not one.
    QTest::mouseClick(&key, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(presses, 1);
}

// --- Title bar on the fake host ---

class TitleBarTest : public KitTest {
protected:
    // The bar has no parent: the caller owns it, and it needs a size and a show() of its own
    // before its buttons can be clicked in place.
    std::unique_ptr<CustomActionBarWindow> makeBar(CustomActionBarWindow::Options options = {}) {
        auto bar = std::make_unique<CustomActionBarWindow>(host, std::move(options));
        bar->resize(500, WindowHost::kTitleBarHeight);
        bar->show();
        return bar;
    }
    // Outlives the bars, which are locals of the test bodies.
    FakeWindowHost host;
};

TEST_F(TitleBarTest, ButtonsMinimiseToggleMaximiseAndTheMoveAreaDragsAndToggles) {
    auto bar = makeBar();
    // Written as a number on purpose: makeBar() sizes the bar with the constant, so comparing with
    // that constant would prove nothing.
    EXPECT_EQ(bar->height(), 30);
    QTest::mouseClick(bar->minimizeButton(), Qt::LeftButton);
    EXPECT_TRUE(host.minimized);
    QTest::mouseClick(bar->maximizeButton(), Qt::LeftButton);
    EXPECT_TRUE(host.maximized);
    QTest::mouseClick(bar->maximizeButton(), Qt::LeftButton);
    EXPECT_FALSE(host.maximized);

    QWidget* area = bar->moveArea();
    // QTest sends plain presses and releases as part of a double click, so this also shows that
    // they start no move.
    QTest::mouseDClick(area, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_TRUE(host.maximized);
    QTest::mouseDClick(area, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_FALSE(host.maximized);
    EXPECT_FALSE(host.calls.contains("startSystemMove"));

    // A press alone does not move; a drag hands the move to the window manager.
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_FALSE(host.calls.contains("startSystemMove"));
    // Built by hand to say that the left button is held while the pointer moves. From (20, 10) to
    // (60, 12) is 40 pixels sideways, enough to count as a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 12), area->mapToGlobal(QPointF(60, 12)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(60, 12));
    EXPECT_EQ(host.calls.count("startSystemMove"), 1);
    // Two clicks on the maximise button and two double clicks on the area make four; the drag must
    // add none.
    EXPECT_EQ(host.calls.count("toggleMaximized"), 4);
}

TEST_F(TitleBarTest, CloseWithoutOnCloseClosesTheWindowAndWithOneOnlyCallsIt) {
    auto plain = makeBar();
    QTest::mouseClick(plain->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(host.closed);
    // The host is shared by both bars, so its record is wiped before the second one is tried.
    host.closed = false;
    host.calls.clear();

    int called = 0;
    auto own = makeBar({.onClose = [&] { ++called; }});
    QTest::mouseClick(own->closeButton(), Qt::LeftButton);
    EXPECT_EQ(called, 1);
    EXPECT_FALSE(host.closed);
    // A bar with its own onClose leaves the host out of it entirely: not even a refused close is
    // recorded.
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(TitleBarTest, AWindowManagerCloseDoesWhatTheShownBarsCloseDoes) {
    int called = 0;
    {
        // The inner scope destroys the bar before the second request. Its callback must leave the
        // host with it, or that request would still go to a bar that no longer exists.
        auto own = makeBar({.onClose = [&] { ++called; }});
        host.requestCloseFromWindowManager();
        EXPECT_EQ(called, 1);
        EXPECT_FALSE(host.closed);
    }
    // That bar is gone: with nothing shown the window closes.
    host.requestCloseFromWindowManager();
    EXPECT_TRUE(host.closed);
}

TEST_F(TitleBarTest, TabReachesTheButtonsAndSpacePressesThem) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* bar = new CustomActionBarWindow(host, {}, &window);
    layout->addWidget(bar);
    layout->addWidget(field);
    window.show();
    // A widget has keyboard focus only in the active window; without this the hasFocus() check
    // below would fail.
    QApplication::setActiveWindow(&window);
    bar->minimizeButton()->setFocus();
    ASSERT_TRUE(bar->minimizeButton()->hasFocus());
    QTest::keyClick(bar->minimizeButton(), Qt::Key_Space);
    EXPECT_TRUE(host.minimized);
    // Keys go to whatever has the focus rather than to a named button, so each step also depends
    // on where the previous Tab landed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), bar->maximizeButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(host.maximized);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), bar->closeButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(host.closed);
}

struct NamesCase {
    QLocale::Language language;
    const char* minimize;
    const char* maximize;
    const char* close;
};

class TitleBarNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(TitleBarNames, TheIconButtonsCarryAccessibleNamesInTheLanguage) {
    const auto names = CustomActionBarWindow::accessibleNames(QLocale(GetParam().language));
    // The names come back in the order minimise, maximise, close. They are read as UTF-8 because
    // of letters such as the "é" in "Réduire".
    EXPECT_EQ(names[0], QString::fromUtf8(GetParam().minimize));
    EXPECT_EQ(names[1], QString::fromUtf8(GetParam().maximize));
    EXPECT_EQ(names[2], QString::fromUtf8(GetParam().close));
}

// No name generator is given, so the cases are numbered from 0 for French to 3 for Italian.
INSTANTIATE_TEST_SUITE_P(
    Languages, TitleBarNames,
    ::testing::Values(NamesCase{QLocale::French, "Réduire", "Agrandir ou restaurer", "Fermer"},
                      NamesCase{QLocale::English, "Minimise", "Maximise or restore", "Close"},
                      NamesCase{QLocale::German, "Minimieren", "Maximieren oder wiederherstellen",
                                "Schließen"},
                      // Any other language: French.
                      NamesCase{QLocale::Italian, "Réduire", "Agrandir ou restaurer", "Fermer"}));

TEST_F(TitleBarTest, TheToTrayCloseHidesWithATrayAndMinimisesWithout) {
    setMainWindowHost(&host);
    host.allowShowing();
    host.show();
    auto bar = makeBar({.onClose = hideWindowToTrayOnClose()});

    // The bar and its callback exist before this answer is set, and the same bar is pressed again
    // after it changes: the tray is asked for at each press, not once when the callback is made.
    setTrayAvailable([] { return true; });
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(host.visible);
    // Minimising a hidden window would show it again.
    EXPECT_FALSE(host.calls.contains("minimize"));
    EXPECT_FALSE(host.closed);

    host.show();
    // Forgets the "hide" of the first half, which would otherwise fail the last check.
    host.calls.clear();
    setTrayAvailable([] { return false; });
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(host.minimized);
    EXPECT_TRUE(host.visible);
    EXPECT_FALSE(host.calls.contains("hide"));
    // Both settings outlast the test; left in place, the second would point at a destroyed host.
    setTrayAvailable({});
    setMainWindowHost(nullptr);
}

// --- Overlays ---

TEST_F(KitTest, AnOverlayClosesThroughItsHandleAndAsItsOptionsSay) {
    QWidget window;
    window.resize(500, 750);
    window.show();
    int firstClosed = 0;
    auto card = std::make_unique<QLabel>(QStringLiteral("card"));
    // A fixed size makes the centre predictable and leaves a margin around the card to press in.
    card->setFixedSize(200, 100);
    OverlayHandle first = Overlay::open(window, std::move(card),
                                        {.dismissOnOutsidePress = true, .onClosed = [&] { ++firstClosed; }});
    OverlayHandle second = Overlay::open(window, std::make_unique<QLabel>(QStringLiteral("top")), {});
    ASSERT_TRUE(first.isOpen() && second.isOpen());
    // The centre is rounded down: 500 by 750 gives (249, 374), and a 200 by 100 card at (150, 325)
    // gives the same. The card's geometry is relative to its layer, so the two agree only if the
    // layer starts at the window's top left corner.
    EXPECT_EQ(first.card()->geometry().center(), window.rect().center());

    // Closing the first leaves the one above it.
    first.close();
    // Closing twice is allowed and must not call onClosed again.
    first.close();
    EXPECT_EQ(firstClosed, 1);
    // Deferred deletions wait for an event loop, and none is running here. They are flushed by
    // hand so that closed widgets are really gone when the handles are asked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first.isOpen());
    EXPECT_TRUE(second.isOpen());

    // Neither Escape nor an outside press dismisses an overlay that says no.
    QWidget* layer = second.card()->parentWidget();
    QTest::keyClick(layer, Qt::Key_Escape);
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
    // Flushed although nothing should close: a deletion scheduled by mistake would otherwise stay
    // unseen.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isOpen());
    second.close();

    OverlayHandle byEscape =
        Overlay::open(window, std::make_unique<QLabel>(QStringLiteral("esc")), {.dismissOnEscape = true});
    QTest::keyClick(byEscape.card()->parentWidget(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(byEscape.isOpen());

    card = std::make_unique<QLabel>(QStringLiteral("outside"));
    card->setFixedSize(100, 50);
    OverlayHandle byPress = Overlay::open(window, std::move(card), {.dismissOnOutsidePress = true});
    QWidget* pressLayer = byPress.card()->parentWidget();
    // QTest delivers the click straight to the layer, even though the point lies on the card, so
    // the layer has to judge by the position.
    QTest::mouseClick(pressLayer, Qt::LeftButton, {}, window.rect().center());
    EXPECT_TRUE(byPress.isOpen()); // on the card
    QTest::mouseClick(pressLayer, Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(byPress.isOpen());

    // The loading indicator turns on the kit's clock and goes only by its handle.
    OverlayHandle loading = Overlay::openLoading(window);
    auto* spinner = loading.card()->findChild<Spinner*>();
    ASSERT_NE(spinner, nullptr);
    const int angle = spinner->angle();
    clock.advance(100);
    // Only a difference is checked, so the step and speed of the turn may change, as long as 100
    // ms is not a whole turn.
    EXPECT_NE(spinner->angle(), angle);
    QTest::keyClick(loading.card()->parentWidget(), Qt::Key_Escape);
    EXPECT_TRUE(loading.isOpen());
    loading.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(loading.isOpen());
}

// --- The gallery screenshot ---

TEST_F(KitTest, GalleryMatchesItsBaseline) {
    // Declared before the gallery, so that it is destroyed after the title bars that use it.
    FakeWindowHost host;
    QWidget gallery;
    // A fixed width keeps line breaks, and so the height computed by adjustSize(), comparable with
    // the baseline.
    gallery.setFixedWidth(500);
    gallery.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&gallery);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(12);
    layout->addWidget(new CustomActionBarWindow(host, {}, &gallery));
    layout->addWidget(new CustomActionBarWindow(
        host,
        {.backgroundColor = QColor::fromRgba(applicationTheme().colorScheme.primary),
         .iconColor = QColor(0xFFFCFCFC)},
        &gallery));
    auto* buttons = new QWidget(&gallery);
    auto* row = new QHBoxLayout(buttons);
    row->addWidget(
        new ActionButton({.title = "Muet", .icon = SVGIcon::microphone_off, .active = true}, buttons));
    row->addWidget(new ActionButton({.title = "Attente", .icon = SVGIcon::pause}, buttons));
    row->addWidget(new ActionButton(
        {.title = "Raccrocher", .icon = SVGIcon::hang_up, .active = true, .fillColor = QColor(0xFFD63031)},
        buttons));
    // This key has no caption and is lower than its neighbours; aligned to the top, its circle
    // stays level with theirs.
    row->addWidget(new ActionButton({.title = "2", .subTitle = "abc", .number = true}, buttons), 0,
                   Qt::AlignTop);
    layout->addWidget(buttons);
    for (const char* language : {"en", "fr", "de"}) {
        auto* frame = new QWidget(&gallery);
        frame->setFixedHeight(84);
        SnackBarHost& host = SnackBarHost::install(*frame);
        // The snack bar host looks at its own parent, whatever window it lies in.
        frame->resize(500, 84);
        // Nobody advances the clock in this test, so all three messages are still there when the
        // picture is taken.
        host.showMessage(lookupL10n(QLocale(QString::fromLatin1(language)))
                             .anErrorOccurredDuringLoginPleaseVerifyYourDomainNameAndCredentials());
        layout->addWidget(frame);
    }
    gallery.adjustSize();
    gallery.show();
    QCoreApplication::processEvents();
    // No focus ring in the picture.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    EXPECT_TRUE(testing::matchesBaseline(testing::grabWidget(gallery), QStringLiteral("kit_gallery")));
}

struct TimeCase {
    qint64 seconds;
    const char* text;
};

class ElapsedTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ElapsedTime, ReadsMinutesAndSecondsThenHours) {
    EXPECT_EQ(formatElapsedTime(GetParam().seconds), QString::fromLatin1(GetParam().text));
}

// The hour appears at 3600 and has no leading zero, while minutes and seconds keep two digits:
// 3725 is 3600 + 2 * 60 + 5, so "1:02:05". A negative time reads as zero.
INSTANTIATE_TEST_SUITE_P(Kit, ElapsedTime,
                         ::testing::Values(TimeCase{0, "00:00"}, TimeCase{5, "00:05"},
                                           TimeCase{3599, "59:59"}, TimeCase{3600, "1:00:00"},
                                           TimeCase{3725, "1:02:05"}, TimeCase{36000 + 61, "10:01:01"},
                                           TimeCase{-3, "00:00"}));

} // namespace
} // namespace calvoro

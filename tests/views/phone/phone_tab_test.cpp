/*
 * Exercises the phone tab as a user does: editing the number by keypad, keyboard and paste,
 * placing calls, answering permission questions, choosing result rows and reacting to port
 * messages. The fixture puts a real tab over a controller whose calls and permissions are recorded
 * by a DirectoryWorld. Events enter through the widgets or the controller, and tests then compare
 * the field, the controller's number and the recorded calls. Work that ends later is awaited with
 * waitUntil(), and focus checks need the active window that SetUp() waits for.
 */
#include "views/phone/phone_tab_body_view.h"
#include "views/phone/phone_tab_controller.h"
#include "views/phone/phone_tab_view.h"

#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/session/user_session.h"
#include "app/ports/ports.h"
#include "support/directory_world.h"
#include "support/memory_secure_store.h"
#include "views/contacts/contacts_list_model.h"
#include "views/phone/phone_actions_view.h"
#include "views/phone/phone_keyboard_item_view.h"
#include "views/phone/phone_keyboard_view.h"
#include "views/phone/phone_number_field_view.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ContactSpec;
using testing::DirectoryWorld;
using testing::makeContact;
using testing::waitUntil;

// The members are public because the actions in the KeyCase table are free lambdas that work on
// the fixture from outside.
class PhoneTabTest : public ::testing::Test {
public:
    void SetUp() override {
        PortRegistry::clear();
        world = std::make_unique<DirectoryWorld>(storage);
        SipAccount account;
        // The label comes back as callingDevice in the record of a placed call.
        account.label = QStringLiteral("Claire desk");
        session = std::make_unique<UserSession>(storage, std::nullopt, account);
        controller = std::make_unique<PhoneTabController>(
            PhoneTabController::Services{world->contacts, world->search, *session, world->texts, nullptr,
                                         &world->views},
            world->recorder());
        window = std::make_unique<QWidget>();
        window->resize(500, 750);
        tab = new PhoneTabView(*controller, window.get());
        // There is no layout in the window, so the tab is sized by hand here and again whenever a
        // test resizes the window.
        tab->resize(window->size());
        window->show();
        QApplication::setActiveWindow(window.get());
        // Without an active window no widget holds the focus, and press() and release() would have
        // no target.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        // Ends the page first, while the controller it uses still exists, and then clears the
        // names left in the process-wide registry.
        window.reset();
        PortRegistry::clear();
    }

    PhoneTabBodyView& body() { return *tab->body(); }
    PhoneNumberFieldView& field() { return *body().numberField(); }
    // The number belongs to the controller, not to the field, which is why tests compare the two.
    DialNumberController& number() { return controller->numberController(); }
    void tapKey(const QString& label) {
        QTest::mouseClick(body().keyboard()->keyView(label), Qt::LeftButton);
    }
    // Gives the keys to the page, away from the field.
    void unfocusField() {
        // The controller's focus node is awaited because the number is edited differently with and
        // without the focus.
        body().setFocus();
        ASSERT_TRUE(waitUntil([&] { return !controller->numberFocusNode().hasFocus(); }));
    }
    void focusField() {
        field().setFocus();
        ASSERT_TRUE(waitUntil([&] { return controller->numberFocusNode().hasFocus(); }));
    }
    // Builds the event by hand to set the auto-repeat flag and to send a press without its
    // release. It goes to whatever has the focus, so call unfocusField() first if the page is to
    // get it.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {},
               bool repeat = false) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text, repeat);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    }
    void release(int key, const QString& text = {}) {
        QKeyEvent event(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    }
    // Calls the controller directly, past the button, and returns once the whole handling is done,
    // so the checks after it need no wait of their own.
    void runCall(const QString& target) {
        auto p = testing::probe(controller->handleCall(target));
        ASSERT_TRUE(waitUntil([&] { return p.done(); }));
    }
    // Null when no dialog is open; tests use that as the sign that none appeared.
    QWidget* openDialog() { return window->findChild<QWidget*>(QStringLiteral("phoneDialog")); }

    testing::MemorySecureStore store;
    QtTimerService timers;
    SecureStorageManager storage{store, timers};
    std::unique_ptr<DirectoryWorld> world;
    std::unique_ptr<UserSession> session;
    std::unique_ptr<PhoneTabController> controller;
    std::unique_ptr<QWidget> window;
    PhoneTabView* tab = nullptr;
};

// The field starts with the focus, the page with it away: what each key does.
struct KeyCase {
    // One starting state, one action and the expected result.
    const char* name;
    QString start;
    bool focused;
    int selectionStart; // -1: none
    // Zero places only the caret; a negative length selects leftwards from selectionStart, as a
    // drag from right to left does.
    int selectionLength;
    std::function<void(PhoneTabTest&)> act;
    QString text;
    int caret; // -1: not checked
};

class PhoneTabKeys : public PhoneTabTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PhoneTabKeys, EditTheNumberAsTheyShould) {
    const KeyCase& c = GetParam();
    // Set through the controller, so the field has to take over the text before caret or selection
    // can be placed in it.
    number().setText(c.start);
    if (c.focused) {
        focusField();
        if (c.selectionLength == 0)
            field().setCursorPosition(c.selectionStart);
        else
            field().setSelection(c.selectionStart, c.selectionLength);
    } else {
        unfocusField();
    }
    c.act(*this);
    // Controller and field are checked apart: an edit that reached only one of them would fail.
    EXPECT_EQ(number().text(), c.text);
    EXPECT_EQ(field().text(), c.text);
    if (c.caret >= 0) {
        EXPECT_EQ(field().cursorPosition(), c.caret);
        // Whatever was selected before, the edit must leave a bare caret.
        EXPECT_FALSE(field().hasSelectedText());
    }
}

const auto tap = [](QStringList labels) {
    // The labels are captured by value, because the returned action runs long after the call that
    // made it.
    return [labels](PhoneTabTest& t) {
        for (const QString& l : labels)
            t.tapKey(l);
    };
};
const auto deleteButton = [](PhoneTabTest& t) {
    QTest::mouseClick(t.body().actions()->deleteButton(), Qt::LeftButton);
};

// The cases cover an edit at the end, at the caret and over a selection. In "1234" with the caret
// at 2, the keys 0 and 9 give "120934" and caret 4. In "12345", start 3 with length -2 covers
// "23", as does start 1 with length 2, so 0 gives "1045" and caret 2 both ways. Delete at caret 3
// takes the "3" and leaves caret 2; at caret 0 there is nothing before it to take.
INSTANTIATE_TEST_SUITE_P(
    Table, PhoneTabKeys,
    ::
        testing::Values(KeyCase{"NoFocusAppends", "12", false, -1, 0, tap({"5", "#"}), "125#", -1},
                        KeyCase{"CaretBetweenDigitsInsertsAndMovesOn", "1234", true, 2, 0, tap({"0", "9"}),
                                "120934", 4},
                        KeyCase{"SelectionMadeRightToLeftIsReplaced", "12345", true, 3, -2, tap({"0"}),
                                "1045", 2},
                        KeyCase{"SelectionMadeLeftToRightIsReplaced", "12345", true, 1, 2, tap({"0"}), "1045",
                                2},
                        KeyCase{"AllSelectedIsReplaced", "12345", true, 0, 5, tap({"7"}), "7", 1},
                        KeyCase{"DeleteWithoutFocusTakesTheLast", "12345", false, -1, 0, deleteButton, "1234",
                                -1},
                        KeyCase{"DeleteTakesTheCharacterBeforeTheCaret", "12345", true, 3, 0, deleteButton,
                                "1245", 2},
                        KeyCase{"DeleteTakesExactlyTheSelection", "12345", true, 1, 2, deleteButton, "145",
                                1},
                        KeyCase{"DeleteTakesASelectionFromTheStartStoppingShort", "12345", true, 0, 3,
                                deleteButton, "45", 0},
                        KeyCase{"DeleteWithAllSelectedEmpties", "12345", true, 0, 5, deleteButton, "", 0},
                        KeyCase{"DeleteAtTheStartChangesNothing", "12345", true, 0, 0, deleteButton, "12345",
                                0},
                        KeyCase{"NumpadDigitsEnterTheirDigits", "0", false, -1, 0,
                                [](PhoneTabTest& t) {
                                    // The digits carry the keypad modifier and must count like
                                    // those of the main row.
                                    t.press(Qt::Key_6, Qt::KeypadModifier, QStringLiteral("6"));
                                    t.press(Qt::Key_1, Qt::KeypadModifier, QStringLiteral("1"));
                                },
                                "061", -1},
                        KeyCase{"NumpadAddChangesNothing", "06", false, -1, 0,
                                [](PhoneTabTest& t) {
                                    // The keypad's plus is dropped, so the number stays as it was.
                                    t.press(Qt::Key_Plus, Qt::KeypadModifier, QStringLiteral("+"));
                                },
                                "06", -1},
                        KeyCase{"LetterKeysEnterUpperCaseLetters", "", false, -1, 0,
                                [](PhoneTabTest& t) {
                                    // The event carries a small "b"; the number gets the capital.
                                    t.press(Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
                                    t.press(Qt::Key_O, Qt::NoModifier, QStringLiteral("o"));
                                },
                                "BO", -1},
                        KeyCase{"AutoRepeatEntersAgainAndReleasesNothing", "", false, -1, 0,
                                [](PhoneTabTest& t) {
                                    t.press(Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
                                    // The repeat counts as a further key, and the release adds
                                    // nothing: two entries, not one or three.
                                    t.press(Qt::Key_3, Qt::NoModifier, QStringLiteral("3"), true);
                                    t.release(Qt::Key_3, QStringLiteral("3"));
                                },
                                "33", -1},
                        KeyCase{"BackspaceWithoutFocusDeletes", "123", false, -1, 0,
                                [](PhoneTabTest& t) { t.press(Qt::Key_Backspace); }, "12", -1},
                        KeyCase{"BackspaceInTheFieldIsTheFieldsOwn", "123", true, 3, 0,
                                [](PhoneTabTest& t) { QTest::keyClick(&t.field(), Qt::Key_Backspace); }, "12",
                                2}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(PhoneTabTest, TheFieldHasTheFocusWhenTheBodyStartsAndTheKeysTakeNone) {
    EXPECT_TRUE(controller->numberFocusNode().hasFocus());
    EXPECT_TRUE(field().hasFocus());
    tapKey(QStringLiteral("4"));
    // The click on the key must leave the caret's owner alone, or the next digit would go to the
    // end instead of to the caret.
    EXPECT_TRUE(field().hasFocus());
    EXPECT_EQ(body().keyboard()->keyView(QStringLiteral("4"))->focusPolicy(), Qt::NoFocus);
    // The call button is reached by Tab only: a click keeps the field's focus.
    EXPECT_EQ(body().actions()->callButton()->focusPolicy(), Qt::TabFocus);
    // A press outside the field gives the keys back to the page.
    QTest::mouseClick(body().logo(), Qt::LeftButton);
    EXPECT_FALSE(controller->numberFocusNode().hasFocus());
}

TEST_F(PhoneTabTest, ButtonsAreInertWhileTheNumberIsEmpty) {
    EXPECT_FALSE(body().actions()->isActive());
    // The click arrives, yet neither a call nor a permission question may follow; the second check
    // shows that the handling did not even begin.
    QTest::mouseClick(body().actions()->callButton(), Qt::LeftButton);
    EXPECT_TRUE(world->calls.empty());
    EXPECT_TRUE(world->permissions.calls.isEmpty());
    number().setText(QStringLiteral("0612"));
    EXPECT_TRUE(body().actions()->isActive());
}

TEST_F(PhoneTabTest, APastedNumberLosesItsSpaces) {
    focusField();
    QApplication::clipboard()->setText(QStringLiteral("06 12 34"));
    // Goes through the field's own paste, so the spaces must be removed there and not only by the
    // keypad's path.
    QTest::keyClick(&field(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field().text(), QStringLiteral("061234"));
    EXPECT_EQ(number().text(), QStringLiteral("061234"));
}

// Places one call by the button and two through the controller, then compares the records.
TEST_F(PhoneTabTest, TheCallButtonHandsOverTheRecordAndThenClearsTheNumber) {
    world->setDirectory(
        {makeContact({.displayName = QStringLiteral("Front Desk"), .phones = {"+33 1 40 00"}})});
    // Read nationally the contact's number is 014000, so 0140 is only its beginning: it finds the
    // contact but does not name the call.
    number().setText(QStringLiteral("0140"));
    unfocusField();
    QTest::mouseClick(body().actions()->callButton(), Qt::LeftButton);
    // The record is handed over after the click has returned, so it has to be awaited.
    ASSERT_TRUE(waitUntil([&] { return world->calls.size() == 1; }));
    const CallData& data = *world->calls[0];
    EXPECT_EQ(data.deviceToCall, QStringLiteral("0140"));
    EXPECT_EQ(data.remoteName, QStringLiteral("0140")); // not an exact match
    EXPECT_EQ(data.callingDevice, QStringLiteral("Claire desk"));
    EXPECT_EQ(data.voiceOnly, true);
    EXPECT_EQ(data.hasInitiateCall, true);
    EXPECT_EQ(data.hasAccepted, false);
    EXPECT_EQ(number().text(), QString());

    // An exact match gives its name; each call its own version-4 UUID.
    runCall(QStringLiteral("01 40 00"));
    // The name is given in small letters and still counts as exact; the record takes the
    // directory's spelling.
    runCall(QStringLiteral("front desk"));
    ASSERT_EQ(world->calls.size(), 3u);
    // The target is passed on as it was given, with its spaces.
    EXPECT_EQ(world->calls[1]->deviceToCall, QStringLiteral("01 40 00"));
    EXPECT_EQ(world->calls[2]->remoteName, QStringLiteral("Front Desk"));
    // In a version-4 UUID the third group starts with 4 and the fourth with 8, 9, a or b. The
    // pattern also demands small letters and no braces.
    const QRegularExpression v4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QStringList ids;
    for (const CallDataPtr& call : world->calls) {
        // The identifier is optional, so its presence is asserted before it is read.
        ASSERT_TRUE(call->uuid);
        EXPECT_TRUE(v4.match(*call->uuid).hasMatch()) << call->uuid->toStdString();
        ids.append(*call->uuid);
    }
    ids.removeDuplicates();
    // Three are left after removing duplicates only if no two calls shared one.
    EXPECT_EQ(ids.size(), 3);
}

// A number dialled with the keyboard alone: Enter in the field places it, and Tab reaches
// the call button, which Space presses.
TEST_F(PhoneTabTest, TheKeyboardAlonePlacesACall) {
    focusField();
    QTest::keyClicks(&field(), QStringLiteral("0612"));
    QTest::keyClick(&field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return world->calls.size() == 1; }));
    EXPECT_EQ(world->calls[0]->deviceToCall, QStringLiteral("0612"));
    EXPECT_EQ(number().text(), QString());
    // Enter with nothing typed places nothing.
    QTest::keyClick(&field(), Qt::Key_Return);
    // The field still has the focus after the first call, so typing goes on at once.
    QTest::keyClicks(&field(), QStringLiteral("0613"));
    QTest::keyClick(&field(), Qt::Key_Tab);
    ASSERT_TRUE(body().actions()->callButton()->hasFocus());
    // Held by the keyboard, the round button wears a white ring on a darker fill.
    QToolButton* call = body().actions()->callButton();
    EXPECT_TRUE(call->property("keyboardFocus").toBool());
    const QImage marked = call->grab().toImage();
    // Both samples lie in the middle column: one pixel from the top edge for the ring, six for the
    // fill inside it.
    const QColor ring = marked.pixelColor(marked.width() / 2, 1);
    const QColor fill = marked.pixelColor(marked.width() / 2, 6);
    EXPECT_GT(ring.lightness(), 200) << ring.name().toStdString();
    EXPECT_LT(fill.lightness(), 128) << fill.name().toStdString();
    QTest::keyClick(call, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return world->calls.size() == 2; }));
    // Had the Enter on the empty field placed a call, that call would be the second record instead
    // of this one.
    EXPECT_EQ(world->calls[1]->deviceToCall, QStringLiteral("0613"));
}

// An empty target ends in a dialog before anything is recorded, and the dialog stays until it is
// answered.
TEST_F(PhoneTabTest, AnEmptyTargetShowsItsDialogAndHandsNothingOver) {
    runCall(QString());
    EXPECT_TRUE(world->calls.empty());
    QWidget* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("Target is empty."));
    // Not dismissed by a press beside it.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_NE(openDialog(), nullptr);
}

TEST_F(PhoneTabTest, ARefusedMicrophoneInformsAndTheCallStillGoes) {
    // The first line sets what a status query answers, the second what a request would answer;
    // neither grants the microphone.
    world->permissions.statuses[Permission::microphone] = PermissionStatus::permanentlyDenied;
    world->permissions.requestAnswers[Permission::microphone] = PermissionStatus::denied;
    number().setText(QStringLiteral("0612"));
    runCall(QStringLiteral("0612"));
    ASSERT_EQ(world->calls.size(), 1u);
    ASSERT_NE(openDialog(), nullptr);
    EXPECT_EQ(openDialog()->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("Enable microphone permission"));
    // The number is cleared as after any placed call, although the dialog is open.
    EXPECT_EQ(number().text(), QString());
}

TEST_F(PhoneTabTest, ARefusedCameraNeverStopsAVoiceCall) {
    world->permissions.statuses[Permission::camera] = PermissionStatus::permanentlyDenied;
    world->permissions.requestAnswers[Permission::camera] = PermissionStatus::denied;
    runCall(QStringLiteral("0612"));
    ASSERT_EQ(world->calls.size(), 1u);
    // A voice call must not even ask about the camera, neither its state nor for leave to use it.
    EXPECT_FALSE(world->permissions.calls.contains(QStringLiteral("request:camera")));
    EXPECT_FALSE(world->permissions.calls.contains(QStringLiteral("status:camera")));
    EXPECT_EQ(openDialog(), nullptr);
}

TEST_F(PhoneTabTest, ResultRowsFollowTheNumberAndARowsPressReplacesIt) {
    world->setDirectory(
        {makeContact({.displayName = QStringLiteral("Anne Martin"), .phones = {"+33 6 12 00"}}),
         makeContact({.displayName = QStringLiteral("Marc Petit"), .mobiles = {"06 12 99"}})});
    // With no number there are no rows, and the logo fills their place.
    EXPECT_TRUE(body().showsLogo());
    number().setText(QStringLiteral("0612"));
    EXPECT_FALSE(body().showsLogo());
    // 0612 fits both contacts, the first one through its national form 061200.
    ASSERT_EQ(body().resultModel().rowCount(), 2);
    EXPECT_EQ(body().resultModel().contactAt(1).displayName, QStringLiteral("Marc Petit"));
    QListView* list = body().results();
    const QRect second = list->visualRect(body().resultModel().index(1));
    // The point lies a quarter of the row's width from its left edge, at half its height. Press
    // and release hit the same spot, as in a real click.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, second.center() - QPoint(second.width() / 4, 0));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {},
                        second.center() - QPoint(second.width() / 4, 0));
    EXPECT_EQ(number().text(), QStringLiteral("061299"));
    // The chosen number is searched in turn, and 061299 now fits Marc alone.
    ASSERT_EQ(body().resultModel().rowCount(), 1);
    number().setText(QStringLiteral("0799"));
    // No contact fits 0799, so the logo returns although a number is entered.
    EXPECT_TRUE(body().showsLogo());
}

TEST_F(PhoneTabTest, NewVoicemailTappedSelectsVoiceMessagingAndNothingElseDoes) {
    const CustomMenuItemPtr keyboard = world->views.menuItems().front()->children[0];
    const CustomMenuItemPtr voicemail = world->views.menuItems().front()->children[2];
    // Four near misses: the bare string instead of a map, another type, the right value under a
    // wrong key, and a type that is no string. None may change the selection.
    for (const QVariant& ignored :
         {QVariant(QStringLiteral("new_voicemail_tapped")),
          QVariant(QVariantMap{{QStringLiteral("type"), QStringLiteral("other")}}),
          QVariant(QVariantMap{{QStringLiteral("kind"), QStringLiteral("new_voicemail_tapped")}}),
          QVariant(QVariantMap{{QStringLiteral("type"), 3}})}) {
        controller->handlePortMessage(ignored);
        EXPECT_EQ(world->views.selectedItem(), keyboard);
    }
    // From here the messages travel through the registered port and not by a direct call, so the
    // effect has to be awaited.
    ASSERT_TRUE(postToPort(ports::kPhoneTabEvents, {{QStringLiteral("type"), QStringLiteral("other")}}));
    ASSERT_TRUE(postToPort(ports::kPhoneTabEvents,
                           {{QStringLiteral("type"), QStringLiteral("new_voicemail_tapped")}}));
    ASSERT_TRUE(waitUntil([&] { return world->views.selectedItem() == voicemail; }));
}

TEST_F(PhoneTabTest, TheBodyGivesUpItsPortNameWhenItEnds) {
    // The name is there while the page exists, which makes its absence further down a result of
    // the page's end.
    ASSERT_TRUE(PortRegistry::lookupPortByName(ports::kPhoneTabEvents));
    window.reset();
    EXPECT_FALSE(PortRegistry::lookupPortByName(ports::kPhoneTabEvents));
    // The number outlives the page: a link's number written now is kept.
    number().setText(QStringLiteral("0612"));
    // The controller holds the number, so it still takes a text when no field is left to show it.
    EXPECT_EQ(number().text(), QStringLiteral("0612"));
}

TEST_F(PhoneTabTest, TheFieldIsLargerInAWindowHigherThanWide) {
    // The fixture's window is 500 by 750, higher than wide; swapping the sides must change the
    // size of the digits in the open page.
    EXPECT_EQ(field().fontPixelSize(), PhoneNumberFieldView::kPortraitSize);
    window->resize(750, 500);
    tab->resize(window->size());
    ASSERT_TRUE(waitUntil([&] { return field().fontPixelSize() == PhoneNumberFieldView::kLandscapeSize; }));
}

} // namespace
} // namespace calvoro

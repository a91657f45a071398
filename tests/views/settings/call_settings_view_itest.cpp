/*
 * Drives the call settings screen against a scripted exchange and checks what it loads, what it
 * sends and where the router ends up. A test sets the exchange's transferParams first and then
 * opens the screen, because the load reads them; after that it clicks or types and waits on the
 * loadsDone and sendsDone counters of the screen's state. Requests are read back from the exchange
 * double, which can also refuse an answer or hold it until the screen has closed. The contact
 * search runs on the fixture's clock, so a test has to advance it for suggestions to appear.
 */
#include "views/settings/call_settings_view.h"

#include "views/contacts/contact_photo_cache.h"
#include "views/kit/custom_cached_image.h"
#include "views/kit/kit_styles.h"
#include "views/shell/shell_factory.h"

#include "support/settings_shell_fixture.h"
#include "views/contacts/contacts_list_model.h"
#include "views/settings/call_settings_state.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace calvoro {
namespace {

using testing::ExchangeDouble;
using testing::waitUntil;
using Type = DoNotDisturbTransferTypes;

// Load and send go to separate paths, so a test can count, fail or hold one of them without
// touching the other.
const QString kGet = QStringLiteral("/user/getSoftTransfertParams");
const QString kSet = QStringLiteral("/user/setSoftTransfertParams");
const QString kLocation = QStringLiteral("/home/settings/call_settings");

// Builds what the exchange answers to a load. The type is a raw JSON value, so a test can pass a
// number outside the known kinds. Both plans have a name that differs from their label, which
// tells apart what is sent ("night") from what is shown ("Night service").
QJsonObject params(bool dnd, QJsonValue type, QJsonValue param) {
    QJsonObject o;
    o.insert(QStringLiteral("activate_dnd"), dnd);
    o.insert(QStringLiteral("available_dialplans"),
             QJsonArray{QJsonObject{{"name", "reception"}, {"label", "Reception"}},
                        QJsonObject{{"name", "night"}, {"label", "Night service"}}});
    o.insert(QStringLiteral("param"), param);
    o.insert(QStringLiteral("transfert_type"), type);
    return o;
}

EntrepriseContact contact(const char* name, QStringList phones, QStringList mobiles = {}) {
    EntrepriseContact c;
    c.displayName = QString::fromUtf8(name);
    c.phones = std::move(phones);
    c.mobiles = std::move(mobiles);
    return c;
}

class CallSettingsTest : public testing::SettingsRestFixture {
public:
    // The case lambdas stand outside the class and work through a CallSettingsTest reference, so
    // what they need has to be public.
    ExchangeDouble& rest() { return *exchange; }
    // Three contacts with five numbers between them: three begin with 0140 and two with 06. The
    // search tests count on these prefixes, so a changed number changes their expected rows.
    void SetUp() override {
        SettingsRestFixture::SetUp();
        run(contacts->setContacts({contact("Anne Martin", {"0140000003"}, {"0612345678"}),
                                   contact("Bruno Petit", {"0140000004"}),
                                   contact("Chloé Roux", {"0140000005"}, {"0698765432"})}));
    }
    // The screen once its load has been answered.
    CallSettingsView* openLoaded(const QString& where = kLocation) {
        view = open<CallSettingsView>(where);
        EXPECT_NE(view, nullptr);
        if (!view) return nullptr;
        // The count must be exactly 1: a screen that had already gone past one load would run into
        // the timeout.
        EXPECT_TRUE(waitUntil([&] { return view->state().loadsDone() == 1; }, 20000));
        settle();
        return view;
    }
    CallSettingsState& state() { return view->state(); }
    // Waits for the `n`th send to be answered; the bodies sent so far.
    QList<QByteArray> sent(int n) {
        // Here n counts the answers since the screen opened, refused ones included, so a second
        // send is awaited with sent(2). The list returned holds the bodies of the whole test, not
        // just the newest.
        EXPECT_TRUE(waitUntil([&] { return state().sendsDone() >= n; }, 20000));
        settle();
        QList<QByteArray> bodies;
        for (const auto& r : exchange->requestsTo(kSet))
            bodies.append(r.body);
        return bodies;
    }
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        // The click lands 8 pixels from the left edge at mid height, on the indicator. A check box
        // or radio button stretched across the form ignores clicks beyond its own content, so its
        // centre could miss.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        settle();
    }
    void typeNumber(const QString& text) {
        view->numberField()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(view->numberField(), text);
        settle();
    }
    // The radio rows that show chosen.
    std::optional<Type> chosenRow() {
        for (Type t : {Type::none, Type::number, Type::dialplan})
            if (view->rowOf(t)->isChecked()) return t;
        return std::nullopt;
    }

    // Not owned here. It is set on opening, and the tests that pop the screen and flush its
    // deletion do not use it afterwards.
    CallSettingsView* view = nullptr;
};

// --- what each choice sends ---------------------------------------------------------

struct SendCase {
    // Becomes the last part of the test's name, so GoogleTest accepts only letters, digits and
    // underscores, and no duplicates within the suite.
    const char* name;
    // Given to the exchange before the screen opens, so it is the state from which act starts.
    QJsonObject loaded;
    std::function<void(CallSettingsTest&)> act;
    // The exact bytes expected in the request, compared without parsing.
    QByteArray body;
    Type rowAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of a byte dump
// of the struct.
void PrintTo(const SendCase& c, std::ostream* out) {
    *out << c.name;
}

class CallSettingsSends : public CallSettingsTest, public ::testing::WithParamInterface<SendCase> {};

// Runs one case from load to accepted send: the screen must send exactly one request, show the
// success message and keep the chosen kind, while the exchange must have stored the new values.
TEST_P(CallSettingsSends, SendsTheBodyAndTakesTheAcceptedValues) {
    const SendCase& c = GetParam();
    exchange->transferParams = c.loaded;
    ASSERT_NE(openLoaded(), nullptr);
    c.act(*this);
    const QList<QByteArray> bodies = sent(1);
    // sent(1) waits for at least one answer; the exact size then shows that the action did not
    // send twice.
    ASSERT_EQ(bodies.size(), 1);
    // A byte comparison also fixes the key order, which is alphabetical because QJsonObject keeps
    // its keys sorted. The list of dial plans goes out as null even though the load delivered two.
    EXPECT_EQ(bodies.front(), c.body);
    EXPECT_EQ(snackText(), QStringLiteral("Changes applied successfully"));
    EXPECT_EQ(state().transferType(), c.rowAfter);
    // The expected flag is read from the case's own body, so a case needs no separate field for
    // it.
    EXPECT_EQ(exchange->transferParams.value(QStringLiteral("activate_dnd")).toBool(),
              QJsonDocument::fromJson(c.body).object().value(QStringLiteral("activate_dnd")).toBool());
    // The focus left the fields, so no suggestion panel stays open.
    EXPECT_EQ(view->suggestionPanel(), nullptr);
    // In the typed number case the field had the focus before the confirm, so the send has to take
    // it away.
    EXPECT_FALSE(view->numberField()->hasFocus());
}

// Each case goes from a loaded state through one action to one body. The last starts with do not
// disturb off, type 1 and 0611223344; choosing the row for none sends do not disturb on and type
// 0, yet still carries the number in param.
INSTANTIATE_TEST_SUITE_P(
    CallSettings, CallSettingsSends,
    ::testing::Values(
        SendCase{"TickingTheBoxAsksForDoNotDisturb", params(false, 0, QJsonValue::Null),
                 [](CallSettingsTest& t) {
                     // Ticking alone sends do not disturb with type 0; no row has to be chosen
                     // first.
                     t.click(t.view->specialActionBox());
                     // Ticked at once; the rows show under it.
                     EXPECT_TRUE(t.view->rowOf(Type::none)->isVisible());
                 },
                 R"({"activate_dnd":true,"available_dialplans":null,"param":null,"transfert_type":0})",
                 Type::none},
        SendCase{"UntickingTheBoxTurnsEverythingOff", params(true, 0, QJsonValue::Null),
                 [](CallSettingsTest& t) { t.click(t.view->specialActionBox()); },
                 R"({"activate_dnd":false,"available_dialplans":null,"param":null,"transfert_type":0})",
                 Type::none},
        SendCase{
            "TheConfirmSendsTheTypedNumber", params(true, 0, QJsonValue::Null),
            [](CallSettingsTest& t) {
                // Choosing the row only reveals the field. Nothing goes out until the confirm,
                // which stays disabled while the field is empty. The load had do not disturb on,
                // but the body turns it off, since a forwarding number takes its place.
                t.click(t.view->rowOf(Type::number));
                EXPECT_EQ(t.rest().countOf(kSet), 0);
                EXPECT_TRUE(t.view->numberField()->isVisible());
                EXPECT_FALSE(t.view->confirmButton()->isEnabled());
                t.typeNumber(QStringLiteral("0611223344"));
                EXPECT_TRUE(t.view->confirmButton()->isEnabled());
                EXPECT_EQ(t.rest().countOf(kSet), 0);
                QTest::mouseClick(t.view->confirmButton(), Qt::LeftButton);
            },
            R"({"activate_dnd":false,"available_dialplans":null,"param":"0611223344","transfert_type":1})",
            Type::number},
        SendCase{"ADialPlanSendsItsName", params(true, 0, QJsonValue::Null),
                 [](CallSettingsTest& t) {
                     // As with the number, choosing the row sends nothing yet: the drop-down
                     // starts at index -1, without a choice, and the pick itself triggers the
                     // send.
                     t.click(t.view->rowOf(Type::dialplan));
                     EXPECT_EQ(t.rest().countOf(kSet), 0);
                     QComboBox* box = t.view->dialplanBox();
                     ASSERT_TRUE(box->isVisible());
                     ASSERT_EQ(box->count(), 2);
                     EXPECT_EQ(box->itemText(1), QStringLiteral("Night service"));
                     EXPECT_EQ(box->currentIndex(), -1);
                     // The keyboard takes the last plan.
                     box->setFocus(Qt::TabFocusReason);
                     // With two plans End moves to index 1, "Night service", so the body carries
                     // that plan's name, night.
                     QTest::keyClick(box, Qt::Key_End);
                 },
                 R"({"activate_dnd":false,"available_dialplans":null,"param":"night","transfert_type":2})",
                 Type::dialplan},
        SendCase{
            "DoNotDisturbKeepsTheNumberHeld", params(false, 1, QStringLiteral("0611223344")),
            [](CallSettingsTest& t) { t.click(t.view->rowOf(Type::none)); },
            R"({"activate_dnd":true,"available_dialplans":null,"param":"0611223344","transfert_type":0})",
            Type::none}),
    [](const auto& info) { return std::string(info.param.name); });

// --- what the load shows --------------------------------------------------------------

TEST_F(CallSettingsTest, ALoadedNumberTicksTheBoxChoosesItsRowAndFillsTheField) {
    // Do not disturb is off here, so it is the forwarding of type 1 that ticks the box. Filling
    // the widgets from a load must not count as a user's change, hence the check for zero sends.
    exchange->transferParams = params(false, 1, QStringLiteral("0611223344"));
    ASSERT_NE(openLoaded(), nullptr);
    EXPECT_TRUE(view->specialActionBox()->isChecked());
    EXPECT_EQ(chosenRow(), Type::number);
    EXPECT_EQ(view->numberField()->text(), QStringLiteral("0611223344"));
    EXPECT_TRUE(view->confirmButton()->isEnabled());
    EXPECT_EQ(exchange->countOf(kSet), 0);
}

TEST_F(CallSettingsTest, ALoadedDialPlanShowsAsTheDropDownsChoice) {
    // The param holds the plan's name; the drop-down has to find the entry with that name and show
    // its label.
    exchange->transferParams = params(false, 2, QStringLiteral("night"));
    ASSERT_NE(openLoaded(), nullptr);
    EXPECT_EQ(chosenRow(), Type::dialplan);
    EXPECT_EQ(view->dialplanBox()->currentText(), QStringLiteral("Night service"));
    EXPECT_FALSE(view->noDialplanLabel()->isVisible());
}

TEST_F(CallSettingsTest, AnUnknownKindOfForwardingReadsAsNoForwarding) {
    // The known types are 0, 1 and 2. A 5 does not make the load fail: the settings are held, the
    // type falls back to none, and with do not disturb off the box stays unticked and the rows
    // hidden.
    exchange->transferParams = params(false, 5, QJsonValue::Null);
    ASSERT_NE(openLoaded(), nullptr);
    EXPECT_TRUE(state().settings().has_value());
    EXPECT_EQ(state().transferType(), Type::none);
    EXPECT_FALSE(view->specialActionBox()->isChecked());
    EXPECT_FALSE(view->rowOf(Type::number)->isVisible());
    EXPECT_FALSE(view->numberField()->isVisible());
    EXPECT_FALSE(view->dialplanBox()->isVisible());
}

// One way for the load to go wrong. The script runs on the exchange double before the screen
// opens, so it applies to the screen's first request.
struct LoadFailure {
    const char* name;
    std::function<void(ExchangeDouble&)> script;
    bool snack; // the REST client's own message
};

void PrintTo(const LoadFailure& c, std::ostream* out) {
    *out << c.name;
}

class CallSettingsLoadFails : public CallSettingsTest, public ::testing::WithParamInterface<LoadFailure> {};

// However the load fails, the screen keeps no settings and stays usable: the box can still be
// ticked and the rows chosen, but the dial plan row shows its notice in place of a drop-down.
TEST_P(CallSettingsLoadFails, LeavesTheStartValuesAndNoDialPlan) {
    GetParam().script(*exchange);
    ASSERT_NE(openLoaded(), nullptr);
    EXPECT_FALSE(state().settings().has_value());
    // The list of messages must be empty exactly when the case expects none; on failure the
    // messages are printed, joined with a bar.
    EXPECT_EQ(ui.snackBars.isEmpty(), !GetParam().snack) << ui.snackBars.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(view->specialActionBox()->isChecked());
    EXPECT_EQ(chosenRow(), std::nullopt);
    // The dial plan row then has nothing to offer.
    click(view->specialActionBox());
    // Ticking sends even though nothing was loaded. Its answer is awaited first, so it cannot
    // arrive in the middle of the next step and redraw the rows.
    sent(1);
    click(view->rowOf(Type::dialplan));
    EXPECT_TRUE(view->noDialplanLabel()->isVisible());
    EXPECT_EQ(view->noDialplanLabel()->text(), QStringLiteral("No available dialplan"));
    EXPECT_FALSE(view->dialplanBox()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    CallSettings, CallSettingsLoadFails,
    ::testing::Values(LoadFailure{"Refused",
                                  [](ExchangeDouble& d) {
                                      // An error status makes the REST client show its own
                                      // message, hence the true below.
                                      d.failNext(kGet, ExchangeDouble::Answer::json(
                                                           500, QByteArray(R"({"error":"boom"})")));
                                  },
                                  true},
                      LoadFailure{"NotJson",
                                  [](ExchangeDouble& d) {
                                      // The status is 200, so the client has nothing to report;
                                      // the load fails later, because the body is not JSON.
                                      d.failNext(kGet, ExchangeDouble::Answer::text(
                                                           200, "<html>maintenance</html>", "text/html"));
                                  },
                                  false},
                      LoadFailure{"NoDialPlanList",
                                  [](ExchangeDouble& d) {
                                      // Do not disturb is on in this answer, yet the test expects
                                      // an unticked box: without available_dialplans the answer is
                                      // dropped as a whole, not taken in part.
                                      d.transferParams = QJsonObject{{"activate_dnd", true},
                                                                     {"param", QJsonValue::Null},
                                                                     {"transfert_type", 0}};
                                  },
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- refused sends and late answers -----------------------------------------------------

TEST_F(CallSettingsTest, ARefusedSendPutsTheScreenBackOnWhatTheExchangeHas) {
    // The exchange holds a forwarding number throughout. Two changes in a row are refused, and
    // after both the widgets must match that number again.
    exchange->transferParams = params(false, 1, QStringLiteral("0611223344"));
    ASSERT_NE(openLoaded(), nullptr);
    view->numberField()->setFocus(Qt::TabFocusReason);
    // Selecting the text first makes the typed digits replace the loaded number instead of being
    // added to it.
    view->numberField()->selectAll();
    QTest::keyClicks(view->numberField(), QStringLiteral("0799"));
    // Scripted after the load and just before the confirm, so that the refusal meets this send.
    exchange->failNext(kSet, ExchangeDouble::Answer::json(500, QByteArray(R"({"error":"no"})")));
    QTest::mouseClick(view->confirmButton(), Qt::LeftButton);
    sent(1);
    // The field goes from the typed 0799 back to 0611223344, and the state's parameter goes with
    // it.
    EXPECT_EQ(view->numberField()->text(), QStringLiteral("0611223344"));
    EXPECT_EQ(state().parameter(), QStringLiteral("0611223344"));
    EXPECT_EQ(chosenRow(), Type::number);
    EXPECT_NE(snackText(), QStringLiteral("Changes applied successfully"));

    // The box goes back too: unticking it was refused.
    exchange->failNext(kSet, ExchangeDouble::Answer::json(500, QByteArray(R"({"error":"no"})")));
    click(view->specialActionBox());
    // The box changes at once, before any answer; the refusal awaited next is what ticks it again.
    EXPECT_FALSE(view->specialActionBox()->isChecked());
    sent(2);
    EXPECT_TRUE(view->specialActionBox()->isChecked());
    EXPECT_TRUE(view->rowOf(Type::number)->isChecked());
    // The refused sends must not have altered what the exchange holds.
    EXPECT_EQ(exchange->transferParams.value(QStringLiteral("param")).toString(),
              QStringLiteral("0611223344"));
}

TEST_F(CallSettingsTest, AnAnswerAfterTheScreenClosedChangesNothing) {
    ASSERT_NE(openLoaded(), nullptr);
    // With the answer held back, the screen can be closed while its request is still under way.
    exchange->hold(kSet);
    click(view->specialActionBox());
    // Popping earlier could close the screen before the request reached the exchange, and there
    // would be no late answer to test.
    ASSERT_TRUE(waitUntil([&] { return exchange->heldCount(kSet) == 1; }, 20000));
    router().pop();
    settle();
    ASSERT_TRUE(waitUntil([&] { return router().location() == QLatin1String("/home/settings"); }));
    // Objects given to deleteLater wait for the event loop to delete them. Flushing those
    // deletions here makes sure the screen is gone before the answer is released.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    exchange->release(kSet);
    // The exchange takes the change although the screen is gone, which proves that the request was
    // answered and not dropped.
    ASSERT_TRUE(waitUntil([&] { return exchange->transferParams.value("activate_dnd").toBool(); }, 20000));
    // A reaction that must not happen cannot be waited for, so the event loop is turned a fixed
    // number of times to let the answer arrive.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_NE(snackText(), QStringLiteral("Changes applied successfully"));
    EXPECT_EQ(router().location(), QStringLiteral("/home/settings"));
}

TEST_F(CallSettingsTest, ALoadAnsweredAfterTheScreenClosedChangesNothing) {
    exchange->hold(kGet);
    // Opened directly, since openLoaded waits for a finished load and this one is held.
    view = open<CallSettingsView>(kLocation);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return exchange->heldCount(kGet) == 1; }, 20000));
    router().pop();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    exchange->release(kGet);
    // There is no state left whose counter could be watched, so the loop is simply turned often
    // enough for the late answer to come in.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(router().location(), QStringLiteral("/home/settings"));
    EXPECT_EQ(exchange->countOf(kSet), 0);
}

// --- the contact search of the number field ----------------------------------------------

class CallSettingsSearch : public CallSettingsTest {
protected:
    // Leaves each search test with the number row chosen and its empty field focused, nothing sent
    // and no search begun.
    void SetUp() override {
        CallSettingsTest::SetUp();
        // Do not disturb is on so that the box loads ticked and the rows are visible; click
        // refuses a hidden row.
        exchange->transferParams = params(true, 0, QJsonValue::Null);
        ASSERT_NE(openLoaded(), nullptr);
        click(view->rowOf(Type::number));
        ASSERT_TRUE(view->numberField()->isVisible());
        view->numberField()->setFocus(Qt::TabFocusReason);
        settle();
    }
    // Reads the rows through the model in the order shown. A contact with two matching numbers
    // fills two rows, so this lists numbers, not people; without a results list it is empty.
    QStringList panelNumbers() {
        QStringList out;
        if (!view->resultsList()) return out;
        QAbstractItemModel* m = view->resultsList()->model();
        for (int i = 0; i < m->rowCount(); ++i)
            out << m->index(i, 0)
                       .data(ContactsListModel::ContactRole)
                       .value<EntrepriseContact>()
                       .matchedNumber.value_or(QString());
        return out;
    }
};

TEST_F(CallSettingsSearch, TypingFastSearchesOnce300MsAfterTheLastKey) {
    // The keys fall at 0, 100, 200 and 300 ms, and the loop ends at 400. Each key restarts the
    // wait, so 199 more makes 299 ms since the last key and no search; one more makes 300 and the
    // search runs.
    for (const QChar key : QStringLiteral("anne")) {
        QTest::keyClick(view->numberField(), key.toLatin1());
        clock.advance(100);
    }
    EXPECT_EQ(state().searchCount(), 0);
    clock.advance(199);
    EXPECT_EQ(state().searchCount(), 0);
    clock.advance(1);
    settle();
    EXPECT_EQ(state().searchCount(), 1);
    ASSERT_NE(view->suggestionPanel(), nullptr);
    EXPECT_TRUE(view->suggestionPanel()->isVisible());
    // Anne's name matches, so both her phone and her mobile are offered.
    EXPECT_EQ(panelNumbers(), (QStringList{"0140000003", "0612345678"}));
    // The panel lies 40 below the field's top, as wide as the window less 80.
    const QRect panel = view->suggestionPanel()->geometry();
    EXPECT_EQ(panel.width(), host->width() - CallSettingsView::kPanelInset);
    EXPECT_EQ(panel.top(), view->numberField()->mapTo(host.get(), QPoint(0, 0)).y() + 40);
    EXPECT_LE(panel.height(), CallSettingsView::kPanelMaxHeight);
    // A further second without a key must not search again.
    clock.advance(1000);
    EXPECT_EQ(state().searchCount(), 1);
    EXPECT_EQ(exchange->countOf(kSet), 0);
}

// The suggestions show the entries' photos, as the other lists of the directory do.
TEST_F(CallSettingsSearch, TheSuggestionsShowTheEntriesPhotos) {
    // A fresh directory, so that no picture cached by an earlier run can spare the request this
    // test waits for.
    QTemporaryDir cache;
    CustomCachedImage::setCacheDirectory(cache.path());
    picturesFromTheRegistry();
    // The sources are static and would outlast the test. The guard clears them on every way out,
    // including the early return of a failed ASSERT.
    const auto noSources = qScopeGuard([] { CustomCachedImage::setSources({}); });
    EntrepriseContact anne = contact("Anne Martin", {"0140000003"}, {"0612345678"});
    anne.photourl = QStringLiteral("anne-settings.png");
    // Done before typing, so that the search meets an entry with a photo.
    run(contacts->setContacts({anne}));
    typeNumber(QStringLiteral("anne"));
    clock.advance(300);
    settle();
    ASSERT_NE(view->resultsList(), nullptr);
    // repaint draws at once, where update would leave the painting to a later turn of the event
    // loop.
    view->resultsList()->viewport()->repaint();
    // The list's painting asks for the photo.
    ASSERT_TRUE(
        waitUntil([&] { return exchange->countOf(QStringLiteral("/contact/getContactPhoto/")) == 1; }));
    ASSERT_TRUE(waitUntil([&] {
        return !view->photos().image(QStringLiteral("/contact/getContactPhoto/anne-settings.png")).isNull();
    }));
    // Anne fills two rows with the same photo, which still must be fetched once.
    EXPECT_EQ(exchange->countOf(QStringLiteral("/contact/getContactPhoto/")), 1);
}

// The form's controls take the kit's looks: the check box its drawn indicator, the
// field a placeholder lighter than typed text.
TEST_F(CallSettingsSearch, TheControlsTakeTheKitsStyles) {
    // Compares addresses: the box has to use the kit's shared style itself, not an equal copy.
    EXPECT_EQ(ChoiceStyle::of(view->specialActionBox()), &kit_styles::formChoice());
    EXPECT_EQ(ChoiceStyle::of(view->rowOf(Type::number)), &kit_styles::formChoice());
    const QPalette field = view->numberField()->palette();
    EXPECT_EQ(field.color(QPalette::PlaceholderText), kit_styles::formField().placeholder);
    // Lightness runs from 0 to 255. With typed text at 40, for example, the placeholder would need
    // more than 100.
    EXPECT_GT(field.color(QPalette::PlaceholderText).lightness(),
              field.color(QPalette::Text).lightness() + 60);
    EXPECT_EQ(view->dialplanBox()->palette().color(QPalette::Highlight), kit_styles::formField().focus);
    EXPECT_GE(view->numberField()->height(), kit_styles::formField().minimumHeight);
}

TEST_F(CallSettingsSearch, NoMatchSaysSoInFrenchAndAnEmptyFieldShowsNothing) {
    QTest::keyClicks(view->numberField(), QStringLiteral("zzz"));
    clock.advance(300);
    settle();
    ASSERT_NE(view->suggestionPanel(), nullptr);
    auto* none = view->suggestionPanel()->findChild<QLabel*>(QStringLiteral("noContactFound"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("Aucun contact trouvé"));
    EXPECT_TRUE(none->isVisible());

    // Three backspaces take away the three letters. Clearing the field waits for the same 300 ms
    // before the panel is updated.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(view->numberField(), Qt::Key_Backspace);
    clock.advance(300);
    settle();
    EXPECT_FALSE(state().searching());
    // The panel still exists after clearing, because the field keeps the focus, but it is hidden
    // and holds neither the notice nor a list.
    ASSERT_NE(view->suggestionPanel(), nullptr);
    EXPECT_EQ(view->suggestionPanel()->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(view->resultsList(), nullptr);
    EXPECT_FALSE(view->suggestionPanel()->isVisible());
}

TEST_F(CallSettingsSearch, AChosenRowFillsTheFieldAndSendsNothingUntilTheConfirm) {
    QTest::keyClicks(view->numberField(), QStringLiteral("069"));
    clock.advance(300);
    settle();
    // Only Chloé's mobile contains 069, so she fills one row here although she has two numbers.
    ASSERT_EQ(panelNumbers(), QStringList{"0698765432"});
    QListView* list = view->resultsList();
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the list
    // widget.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(0, 0)).center());
    settle();
    EXPECT_EQ(view->numberField()->text(), QStringLiteral("0698765432"));
    EXPECT_EQ(state().parameter(), QStringLiteral("0698765432"));
    EXPECT_EQ(view->suggestionPanel(), nullptr);
    EXPECT_FALSE(view->numberField()->hasFocus());
    EXPECT_EQ(exchange->countOf(kSet), 0);
    QTest::mouseClick(view->confirmButton(), Qt::LeftButton);
    // value(0) gives an empty array when nothing was sent, so the comparison fails instead of
    // reading past the end of the list.
    EXPECT_EQ(
        sent(1).value(0),
        QByteArray(
            R"({"activate_dnd":false,"available_dialplans":null,"param":"0698765432","transfert_type":1})"));
}

// The keys go to the number field throughout: it keeps the focus and passes the moves on to the
// list.
TEST_F(CallSettingsSearch, TheKeyboardChoosesARowAndEscapeClosesThePanelFirst) {
    QTest::keyClicks(view->numberField(), QStringLiteral("0140"));
    clock.advance(300);
    settle();
    ASSERT_EQ(panelNumbers().size(), 3);
    QTest::keyClick(view->numberField(), Qt::Key_Down);
    QTest::keyClick(view->numberField(), Qt::Key_Down);
    // The first Down selects row 0 and the second row 1, so Return takes Bruno's 0140000004.
    QTest::keyClick(view->numberField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(view->numberField()->text(), QStringLiteral("0140000004"));
    EXPECT_EQ(exchange->countOf(kSet), 0);

    // Focusing the filled field brings the panel back without a new key or any time passing on the
    // clock.
    view->numberField()->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_NE(view->suggestionPanel(), nullptr);
    QTest::keyClick(view->numberField(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(view->suggestionPanel(), nullptr);
    EXPECT_EQ(router().location(), kLocation);
    // The first Escape was used up by the panel. This one goes to whatever holds the focus now and
    // leaves the screen.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(router().location(), QStringLiteral("/home/settings"));
}

// --- calling permissions ------------------------------------------------------------------

TEST_F(CallSettingsTest, TheCallingPermissionsCardShowsOnlyWithAPermissionListAndLeadsToTheRights) {
    ASSERT_NE(openLoaded(), nullptr);
    EXPECT_EQ(view->permissionsCard(), nullptr);

    // The screen is opened again after the change, and the card is expected on that new view.
    permissionList = {Permission::microphone};
    ASSERT_NE(openLoaded(), nullptr);
    ASSERT_NE(view->permissionsCard(), nullptr);
    EXPECT_TRUE(view->permissionsCard()->isVisible());
    QTest::mouseClick(view->permissionsArrow(), Qt::LeftButton);
    settle();
    EXPECT_EQ(router().location(), QStringLiteral("/home/rights"));
    router().back();
    settle();
    // The rights screen refuses the back key; its own buttons pop back here.
    EXPECT_EQ(router().location(), QStringLiteral("/home/rights"));
    // Popping the route directly is not subject to the refusal of the back key, and it uncovers
    // the settings screen below.
    router().pop();
    settle();
    EXPECT_EQ(router().location(), kLocation);
}

// --- pictures ---------------------------------------------------------------------------------

struct ShotCase {
    // Serves both as the test's name and as the name of the baseline picture, so renaming a case
    // also means renaming its picture.
    const char* name;
    QLocale::Language language;
    int width;
    int height;
    // What the card shows: the number row with its suggestions, the number row with its
    // empty field (the placeholder), or the dial plans.
    enum class Shows { suggestions, placeholder, dialplans } shows = Shows::suggestions;
};

void PrintTo(const ShotCase& c, std::ostream* out) {
    *out << c.name;
}

class CallSettingsShots : public CallSettingsTest, public ::testing::WithParamInterface<ShotCase> {};

TEST_P(CallSettingsShots, TheNumberRowWithItsSuggestions) {
    const ShotCase& c = GetParam();
    // Set before opening, so that the screen is built in this language.
    locale = QLocale(c.language);
    exchange->transferParams = params(true, 0, QJsonValue::Null);
    // openLoaded takes no window size, so the opening and the wait for the load are done here.
    view = open<CallSettingsView>(kLocation, c.width, c.height);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return view->state().loadsDone() == 1; }, 20000));
    settle();
    if (c.shows == ShotCase::Shows::dialplans) {
        click(view->rowOf(Type::dialplan));
    } else {
        click(view->rowOf(Type::number));
        if (c.shows == ShotCase::Shows::suggestions) {
            // Matches the two mobile numbers, 0612345678 and 0698765432, so the picture shows two
            // suggestions.
            typeNumber(QStringLiteral("06"));
            clock.advance(300);
            settle();
            // Stops here when no list came up, so that this is not reported as a mere difference
            // between pictures.
            ASSERT_NE(view->resultsList(), nullptr);
        }
    }
    settle();
    EXPECT_TRUE(testing::matchesBaseline(testing::grabWidget(*host), QString::fromLatin1(c.name)));
}

// Cases without a last value take the default and show suggestions; the others name the
// placeholder or the dial plans.
INSTANTIATE_TEST_SUITE_P(CallSettings, CallSettingsShots,
                         ::testing::Values(ShotCase{"call_settings_fr_500x750", QLocale::French, 500, 750},
                                           ShotCase{"call_settings_en_500x750", QLocale::English, 500, 750},
                                           ShotCase{"call_settings_de_500x750", QLocale::German, 500, 750},
                                           ShotCase{"call_settings_fr_400x550", QLocale::French, 400, 550},
                                           ShotCase{"call_settings_placeholder_de_400x550", QLocale::German,
                                                    400, 550, ShotCase::Shows::placeholder},
                                           ShotCase{"call_settings_placeholder_en_500x750", QLocale::English,
                                                    500, 750, ShotCase::Shows::placeholder},
                                           ShotCase{"call_settings_dialplans_fr_500x750", QLocale::French,
                                                    500, 750, ShotCase::Shows::dialplans}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro

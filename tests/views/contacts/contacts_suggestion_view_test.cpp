/*
 * Tests the contact card as a single widget and as a painted row of a filtered list. Most tests
 * build a card whose callbacks write into a record, click at positions taken from the card's own
 * layout, and compare the record with the card's state. The layout changes when a card expands, so
 * positions are read again after that. The last test goes through the model, the filter proxy and
 * the delegate instead, where the expanded state has to stay with the entry and not with the row.
 */
#include "views/contacts/contacts_suggestion_view.h"

#include "support/directory_world.h"
#include "views/contacts/contact_card_delegate.h"
#include "views/contacts/contacts_filter_proxy.h"
#include "views/contacts/contacts_list_model.h"
#include "views/kit/custom_cached_image.h"

#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::makeContact;

// What the callbacks of a card reported. The card keeps references to it, so it must be declared
// before the card and outlive it.
struct Recorded {
    int taps = 0;
    int adds = 0;
    int updates = 0;
    QList<QPair<QString, QString>> calls;
};

// Builds a shown card wired to the record. Without `withCall` the call callback stays unset, which
// gives a card that has no way to call.
std::unique_ptr<ContactsSuggestionView> card(const EntrepriseContact& contact, Recorded& r,
                                             ContactCardOptions options, bool withCall = true) {
    ContactsSuggestionView::Settings s;
    s.onTap = [&r] { ++r.taps; };
    s.onAdd = [&r] { ++r.adds; };
    s.onUpdate = [&r] { ++r.updates; };
    if (withCall) s.onCall = [&r](const QString& n, const QString& name) { r.calls.append({n, name}); };
    s.options = options;
    auto view = std::make_unique<ContactsSuggestionView>(contact, std::move(s));
    // The height follows the card's own hint for its contact; positions from the layout are
    // meaningful only once the widget has its size.
    view->resize(400, view->sizeHint().height());
    view->show();
    return view;
}

// The layout is copied once, so press and release hit the same point even if the press changes the
// card.
void pressHeader(ContactsSuggestionView& view) {
    const ContactCardLayout l = view.cardLayout();
    QTest::mousePress(&view, Qt::LeftButton, {}, l.name.center());
    QTest::mouseRelease(&view, Qt::LeftButton, {}, l.name.center());
}

TEST(ContactsSuggestionView, NumberRowsShowFormattedAndCallWithTheStoredNumber) {
    Recorded r;
    auto view = card(makeContact({.displayName = "Anne Martin",
                                  .phones = {"+33 6 12"},
                                  .mobiles = {"07 00"},
                                  .shortNumber = "1003"}),
                     r, {.expandable = true, .showSync = true, .showNumber = true});
    // The order is phones, then mobiles, then the short number; the call buttons below use the
    // same indices.
    EXPECT_EQ(cardNumbers(view->contact()), (QStringList{"+33 6 12", "07 00", "1003"}));
    pressHeader(*view);
    EXPECT_EQ(r.taps, 1);
    EXPECT_TRUE(view->isExpanded());
    // Read after the expansion, which is what brings the number rows and their buttons.
    const ContactCardLayout l = view->cardLayout();
    ASSERT_EQ(l.callButtons.size(), 3);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, l.callButtons[0].center());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, l.callButtons[2].center());
    // The calls carry the number as stored, "+33 6 12" with its prefix and spaces, and not the
    // shortened form that is displayed.
    EXPECT_EQ(r.calls,
              (QList<QPair<QString, QString>>{{"+33 6 12", "Anne Martin"}, {"1003", "Anne Martin"}}));
    // The prefix +33 becomes 0 and the spaces go: "+33 6 12" reads "0612".
    EXPECT_EQ(ContactsManager::formatNumber("+33 6 12"), QStringLiteral("0612"));
    pressHeader(*view);
    EXPECT_FALSE(view->isExpanded());
}

// The stored label "Short : 1003" loses the spaces around its colon when the card reads it out.
TEST(ContactsSuggestionView, AShortNumberRowReadsShortAndItsNumber) {
    EntrepriseContact row = makeContact({.displayName = "Desk", .shortNumber = "1003"});
    row.matchedNumber = "1003";
    row.matchedLabel = "Short : 1003";
    Recorded r;
    auto view = card(row, r, {.showSync = true, .showNumber = true});
    EXPECT_EQ(view->accessibleName(), QStringLiteral("Desk, Short:1003"));
    // A directory entry (no label) shows none.
    auto plain = card(makeContact({.displayName = "Desk"}), r, {.showNumber = true});
    EXPECT_EQ(plain->accessibleName(), QStringLiteral("Desk"));
    EXPECT_EQ(plain->cardLayout().label.width(), 0);
}

// The card does count as expanded, but without rows it must not grow by an empty strip.
TEST(ContactsSuggestionView, AnEntryWithoutNumbersExpandsToNothing) {
    Recorded r;
    auto view = card(makeContact({.displayName = "Nobody"}), r, {.expandable = true});
    const int closed = view->height();
    pressHeader(*view);
    EXPECT_TRUE(view->isExpanded());
    EXPECT_EQ(view->height(), closed);
    EXPECT_TRUE(view->cardLayout().rows.isEmpty());
}

// One synchronisation state of an entry, the icon it should give and how often a single press adds
// or updates.
struct SyncCase {
    const char* name;
    bool synced;
    bool changed;
    SVGIcon icon;
    int adds;
    int updates;
};

class ContactsSuggestionSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(ContactsSuggestionSync, TheButtonFollowsTheEntrysState) {
    const SyncCase& c = GetParam();
    Recorded r;
    auto view = card(makeContact({.displayName = "X", .synced = c.synced, .numbersChanged = c.changed}), r,
                     {.showSync = true});
    EXPECT_EQ(syncIconOf(syncStateOf(view->contact())), c.icon);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, view->cardLayout().sync.center());
    EXPECT_EQ(r.adds, c.adds);
    EXPECT_EQ(r.updates, c.updates);
    // A press on the sync button belongs to the button alone and must not count as a tap on the
    // card.
    EXPECT_EQ(r.taps, 0);
}

// The changed flag matters for an entry that is already synced: it turns the press from nothing
// into an update. An entry that is not synced is added.
INSTANTIATE_TEST_SUITE_P(
    Table, ContactsSuggestionSync,
    ::testing::Values(SyncCase{"NotSyncedAdds", false, false, SVGIcon::cloud_add, 1, 0},
                      SyncCase{"ChangedUpdates", true, true, SVGIcon::cloud_data_transfer, 0, 1},
                      SyncCase{"SyncedDoesNothing", true, false, SVGIcon::cloud_check, 0, 0}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

TEST(ContactsSuggestionView, NotExpandableAPressOnlyTaps) {
    Recorded r;
    auto view = card(makeContact({.displayName = "A", .phones = {"01"}}), r, {.showSync = true}, false);
    const int height = view->height();
    pressHeader(*view);
    EXPECT_EQ(r.taps, 1);
    EXPECT_FALSE(view->isExpanded());
    EXPECT_EQ(view->height(), height);
    // Neither count can be negative, so a sum of 0 means that both are 0.
    EXPECT_EQ(r.adds + r.updates, 0);
    // A release away from where it was pressed is no press of a button.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, view->cardLayout().sync.center());
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, view->cardLayout().name.center());
    EXPECT_EQ(r.adds + r.updates, 0);
}

TEST(ContactsSuggestionView, ACardFollowsItsEntry) {
    Recorded r;
    auto view =
        card(makeContact({.displayName = "A", .phones = {"01"}, .photo = "a.png"}), r, {.expandable = true});
    pressHeader(*view);
    ASSERT_TRUE(view->isExpanded());
    ASSERT_NE(view->photo(), nullptr);
    EXPECT_EQ(view->photo()->currentPath(), QStringLiteral("/contact/getContactPhoto/a.png"));
    // A new entry closes the card and replaces the photo; the path is the contact photo route
    // followed by the entry's file name.
    view->setContact(makeContact({.displayName = "B", .phones = {"02"}, .synced = false, .photo = "b.png"}));
    EXPECT_FALSE(view->isExpanded());
    EXPECT_EQ(view->photo()->currentPath(), QStringLiteral("/contact/getContactPhoto/b.png"));
    view->setContact(makeContact({.displayName = "C"}));
    // The photo widget is gone for an entry without one, so its pointer must be asked for again
    // after setContact().
    EXPECT_EQ(view->photo(), nullptr);
}

// A reused card's sync button takes the new entry's state: the press adds what is not
// in the exchange's directory yet, and does nothing for what is.
TEST(ContactsSuggestionView, ItsSyncButtonFollowsANewEntry) {
    Recorded r;
    // An entry made without a sync flag counts as synced, so the card starts in the state where a
    // press does nothing.
    auto view = card(makeContact({.displayName = "A"}), r, {.showSync = true});
    view->setContact(makeContact({.displayName = "B", .synced = false}));
    EXPECT_EQ(syncIconOf(syncStateOf(view->contact())), SVGIcon::cloud_add);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, view->cardLayout().sync.center());
    EXPECT_EQ(r.adds, 1);
    view->setContact(makeContact({.displayName = "C"}));
    EXPECT_EQ(syncIconOf(syncStateOf(view->contact())), SVGIcon::cloud_check);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, view->cardLayout().sync.center());
    // Still 1 from the previous press: the count runs over the whole test and is not reset with
    // the entry.
    EXPECT_EQ(r.adds, 1);
    EXPECT_EQ(r.updates, 0);
}

TEST(ContactsSuggestionView, MarkupInANameIsText) {
    Recorded r;
    auto view = card(makeContact({.displayName = "<b>Bob</b> & co"}), r, {});
    EXPECT_EQ(view->accessibleName(), QStringLiteral("<b>Bob</b> & co"));
    QImage drawn(view->size(), QImage::Format_ARGB32);
    view->render(&drawn);
    // The tags take room as characters: wider than "Bob & co" alone would be.
    auto plain = card(makeContact({.displayName = "Bob & co"}), r, {});
    QImage other(plain->size(), QImage::Format_ARGB32);
    plain->render(&other);
    // Finds the rightmost column that holds something other than background, with the background
    // sampled at the right edge, halfway down. Columns up to 60 are skipped, and 0 comes back when
    // nothing is drawn beyond them.
    const auto inkRight = [](const QImage& image) {
        int right = 0;
        const QRgb background = image.pixel(image.width() - 1, image.height() / 2);
        for (int x = 0; x < image.width() - 1; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (x > 60 && image.pixel(x, y) != background) right = std::max(right, x);
        return right;
    };
    // The tags add seven characters, "<b>" and "</b>", so the text must reach clearly further
    // right; the 20 pixels keep small drawing differences from passing as that.
    EXPECT_GT(inkRight(drawn), inkRight(other) + 20);
}

TEST(ContactsSuggestionView, ReusedRowsOfAFilteredListShowTheirOwnEntry) {
    ContactsListModel model;
    model.setContacts({makeContact({.displayName = "Anne", .phones = {"01"}, .id = 1}),
                       makeContact({.displayName = "Bob", .phones = {"02"}, .synced = false, .id = 2}),
                       makeContact({.displayName = "Cleo", .phones = {"03"}, .id = 3})});
    ContactsFilterProxy proxy(model);
    // Anne is expanded before the filter is set, so that her state could wrongly show on the row
    // that Bob takes over.
    model.setExpansion(0, true, 1);
    EXPECT_TRUE(proxy.index(0, 0).data(ContactsListModel::ExpandedRole).toBool());
    // Neither Anne nor Cleo has a "b" in the name, which leaves Bob alone at row 0.
    proxy.setFilterText(QStringLiteral("b"));
    ASSERT_EQ(proxy.rowCount(), 1);
    // The first row now stands for Bob: his state, not Anne's.
    const QModelIndex first = proxy.index(0, 0);
    EXPECT_EQ(first.data(ContactsListModel::DisplayNameRole).toString(), QStringLiteral("Bob"));
    EXPECT_FALSE(first.data(ContactsListModel::ExpandedRole).toBool());
    EXPECT_EQ(first.data(ContactsListModel::SyncStateRole).toInt(), int(ContactSyncState::notSynced));
    ContactCardDelegate delegate({.expandable = true}, nullptr);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 400, 100);
    // A closed row is exactly as high as its header, so the delegate too must have read Bob's
    // state.
    EXPECT_EQ(delegate.sizeHint(option, first).height(),
              ContactCardPainter::headerHeight(kit_styles::contactRow()));
    proxy.setFilterText(QString());
    // Filtering Anne out did not close her: the state is kept with her entry and comes back with
    // it, and the row is higher than its header again.
    EXPECT_TRUE(proxy.index(0, 0).data(ContactsListModel::ExpandedRole).toBool());
    EXPECT_GT(delegate.sizeHint(option, proxy.index(0, 0)).height(),
              ContactCardPainter::headerHeight(kit_styles::contactRow()));
}

} // namespace
} // namespace calvoro

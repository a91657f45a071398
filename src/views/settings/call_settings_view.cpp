/*
 * Shows the call settings page and passes what the user does to CallSettingsState, which owns the
 * values. Clicks and typing call the state; its changed() signal runs _refresh(), which writes the
 * values back into the widgets. Contact suggestions appear in a panel that is a child of the
 * window, not of the page, so the view places it, closes it and watches the window itself. The
 * panel is replaced rather than updated when the results change.
 */
#include "views/settings/call_settings_view.h"

#include "app/i18n/l10n.h"
#include "views/contacts/contacts_list_model.h"
#include "views/kit/contact_suggestion_popup.h"
#include "views/kit/custom_snack_bar.h"
#include "views/kit/kit_styles.h"
#include "views/kit/kit_theme.h"
#include "views/settings/call_settings_state.h"
#include "views/shell/app_routes.h"
#include "views/shell/shell_services.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace calvoro {
namespace {

// The position in this array is also the radio button's id and the index of its text in
// _buildActionCard(), so the three must keep the same order.
constexpr std::array kRowTypes = {DoNotDisturbTransferTypes::none, DoNotDisturbTransferTypes::number,
                                  DoNotDisturbTransferTypes::dialplan};

// The search's empty answer is written in French in every language.
QString noContactFoundText() {
    return lookupL10n(QLocale(QLocale::French, QLocale::France)).noContactFound();
}

} // namespace

// The title is looked up from the locale because the page's own texts() cannot be used before its
// base is built.
CallSettingsView::CallSettingsView(const ShellServices& services, QWidget* parent)
    : SettingsPage(services, lookupL10n(services.locale).callSettings(), parent) {
    setObjectName(QStringLiteral("callSettingsView"));
    _state = new CallSettingsState(services.contacts, services.timers, this);
    _buildActionCard();
    _buildPermissionsCard();
    connect(_state, &CallSettingsState::changed, this, &CallSettingsView::_refresh);
    connect(_state, &CallSettingsState::resultsChanged, this, &CallSettingsView::_updateOverlay);
    connect(_state, &CallSettingsState::applied, this, [this] {
        CustomSnackBar::show(this, texts().changesAppliedSuccessfully());
        // The focus leaves the fields (which closes the suggestions) but stays on the
        // page, so the keyboard still reaches it.
        setFocus(Qt::OtherFocusReason);
    });
    // Losing the focus already closes the panel through the event filter; the explicit call covers
    // a field that had no focus, and does nothing when the panel is gone.
    connect(_state, &CallSettingsState::resultChosen, this, [this] {
        setFocus(Qt::OtherFocusReason);
        _removeOverlay();
    });
    _refresh();
    // Loading comes last, when the widgets exist and the signals are connected, so an answer that
    // arrives at once still reaches the screen.
    runScreenTask(_state->load());
}

// The panel belongs to the window and would outlive the page, so it is removed here. The filter
// goes too, because the field may still send events, such as a focus loss, while the base class
// destroys its children. Closing the state stops a search that is still waiting.
CallSettingsView::~CallSettingsView() {
    _removeOverlay();
    _numberField->removeEventFilter(this);
    _state->close();
}

void CallSettingsView::_buildActionCard() {
    const L10n& t = texts();
    QWidget* card = settingsCard(body(), QStringLiteral("callSettingsCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    _specialAction = new QCheckBox(t.specificActionForIncomingCall(), card);
    _specialAction->setObjectName(QStringLiteral("specialActionBox"));
    _specialAction->setFont(themeFont(TextRole::label));
    _specialAction->setCursor(Qt::PointingHandCursor);
    layout->addWidget(_specialAction);

    _rows = new QWidget(card);
    auto* rows = new QVBoxLayout(_rows);
    rows->setContentsMargins(24, 0, 0, 0);
    rows->setSpacing(4);
    _group = new QButtonGroup(_rows);
    // This array hides the texts() method for the rest of the function, which is why the
    // translations were taken into t first.
    const QString texts[] = {t.doNotDisturb(), t.transferToAPhoneNumber(), t.transferToADialplan()};
    for (std::size_t i = 0; i < kRowTypes.size(); ++i) {
        auto* radio = new QRadioButton(texts[i], _rows);
        radio->setObjectName(QStringLiteral("transferRow%1").arg(i));
        radio->setFont(themeFont(TextRole::body));
        radio->setCursor(Qt::PointingHandCursor);
        _group->addButton(radio, static_cast<int>(i));
        rows->addWidget(radio);
    }

    _numberRow = new QWidget(_rows);
    auto* numberLayout = new QVBoxLayout(_numberRow);
    numberLayout->setContentsMargins(0, 4, 0, 0);
    numberLayout->setSpacing(2);
    auto* numberLabel = new QLabel(t.searchContacts(), _numberRow);
    numberLabel->setFont(themeFont(TextRole::caption));
    numberLayout->addWidget(numberLabel);
    auto* numberLine = new QHBoxLayout;
    _numberField = new QLineEdit(_numberRow);
    _numberField->setObjectName(QStringLiteral("forwardNumberField"));
    _numberField->setPlaceholderText(t.searchContacts());
    _numberField->setAccessibleName(t.searchContacts());
    _numberField->setFont(themeFont(TextRole::body));
    _numberField->setMinimumHeight(36);
    numberLabel->setBuddy(_numberField);
    numberLine->addWidget(_numberField, 1);
    _confirm = settingsIconButton(SVGIcon::check, t.transferToAPhoneNumber(), _numberRow, 20);
    _confirm->setObjectName(QStringLiteral("forwardNumberConfirm"));
    numberLine->addWidget(_confirm);
    numberLayout->addLayout(numberLine);
    rows->addWidget(_numberRow);

    _dialplanRow = new QWidget(_rows);
    auto* dialplanLayout = new QVBoxLayout(_dialplanRow);
    dialplanLayout->setContentsMargins(0, 4, 0, 0);
    _noDialplan = new QLabel(t.noAvailableDialplan(), _dialplanRow);
    _noDialplan->setObjectName(QStringLiteral("noAvailableDialplan"));
    _noDialplan->setFont(themeFont(TextRole::body));
    dialplanLayout->addWidget(_noDialplan);
    _dialplans = new QComboBox(_dialplanRow);
    _dialplans->setObjectName(QStringLiteral("dialplanBox"));
    _dialplans->setAccessibleName(t.transferToADialplan());
    _dialplans->setFont(themeFont(TextRole::body));
    _dialplans->setMinimumHeight(36);
    dialplanLayout->addWidget(_dialplans);
    rows->addWidget(_dialplanRow);
    layout->addWidget(_rows);
    content()->addWidget(card);

    // clicked, idClicked, textEdited and activated come from the user and not from setChecked(),
    // setText() or setCurrentIndex(). That keeps _refresh() from sending back the values it has
    // just shown.
    connect(_specialAction, &QCheckBox::clicked, this,
            [this](bool on) { runScreenTask(_state->setSpecialAction(on)); });
    connect(_group, &QButtonGroup::idClicked, this, [this](int id) {
        if (id >= 0 && id < static_cast<int>(kRowTypes.size()))
            runScreenTask(_state->chooseRow(kRowTypes[id]));
    });
    connect(_numberField, &QLineEdit::textEdited, _state, &CallSettingsState::setNumberText);
    // Enter confirms the typed number unless a suggestion is current; in that case the key is
    // meant for the suggestion.
    connect(_numberField, &QLineEdit::returnPressed, this, [this] {
        if (!_panel || !_list || !_list->currentIndex().isValid()) runScreenTask(_state->confirmNumber());
    });
    connect(_confirm, &QToolButton::clicked, this, [this] { runScreenTask(_state->confirmNumber()); });
    connect(_dialplans, &QComboBox::activated, this, [this](int index) {
        runScreenTask(_state->chooseDialplan(index >= 0 ? std::optional<int>(index) : std::nullopt));
    });
    // The filter sees the field's focus changes, which open and close the panel, and its keys
    // before the field does.
    _numberField->installEventFilter(this);
}

void CallSettingsView::_buildPermissionsCard() {
    // With no permission to ask for on this platform, the card is left out.
    if (services().permissionList.isEmpty()) return;
    const QString text = texts().callingPermissions();
    _permissionsCard = settingsCard(body(), QStringLiteral("callingPermissionsCard"));
    auto* row = new QHBoxLayout(_permissionsCard);
    row->setContentsMargins(16, 10, 10, 10);
    auto* label = new QLabel(text, _permissionsCard);
    label->setFont(themeFont(TextRole::label));
    row->addWidget(label, 1);
    _permissionsArrow = settingsIconButton(SVGIcon::next, text, _permissionsCard);
    _permissionsArrow->setObjectName(QStringLiteral("callingPermissionsNext"));
    row->addWidget(_permissionsArrow);
    content()->addWidget(_permissionsCard);
    connect(_permissionsArrow, &QToolButton::clicked, this, [this] {
        if (AppRouter* r = router()) r->push(QStringLiteral("/home/rights"));
    });
}

// The reverse of the id lookup in the click handler. A type without a row gives null; _refresh()
// can use the result unchecked because it passes the types of kRowTypes alone.
QRadioButton* CallSettingsView::rowOf(DoNotDisturbTransferTypes type) const {
    for (std::size_t i = 0; i < kRowTypes.size(); ++i)
        if (kRowTypes[i] == type) return qobject_cast<QRadioButton*>(_group->button(static_cast<int>(i)));
    return nullptr;
}

// Writes the whole state into the widgets, so it can run after any change and in any number.
void CallSettingsView::_refresh() {
    const CallSettingsState& s = *_state;
    {
        const QSignalBlocker blocker(_specialAction);
        _specialAction->setChecked(s.specialAction());
    }
    _rows->setVisible(s.specialAction());
    // No type: no row chosen, which an exclusive group cannot show.
    _group->setExclusive(false);
    // With no type chosen the comparison is false for each row, and all of them are cleared.
    for (DoNotDisturbTransferTypes type : kRowTypes)
        rowOf(type)->setChecked(s.transferType() == type);
    // Exclusive again before the user can click, or two rows could be checked together.
    _group->setExclusive(true);
    const bool number = s.transferType() == DoNotDisturbTransferTypes::number;
    _numberRow->setVisible(number);
    // While the user types, the state already holds the same text and the field is left alone.
    // Setting it anyway would move the cursor to the end, so a digit inserted in the middle of a
    // number would throw the user out of place.
    if (_numberField->text() != s.numberText()) _numberField->setText(s.numberText());
    _confirm->setEnabled(s.canConfirm());
    _dialplanRow->setVisible(s.transferType() == DoNotDisturbTransferTypes::dialplan);
    _refreshDialplans();
    // The panel hangs below the number field and must not stay when that row is hidden.
    if (!number) _removeOverlay();
}

void CallSettingsView::_refreshDialplans() {
    const QList<AvailableDialplans> plans = _state->dialplans();
    _noDialplan->setVisible(plans.isEmpty());
    _dialplans->setVisible(!plans.isEmpty());
    // The entries are filled again when the plans differ from those shown; other changes, such as
    // typing a number, leave the drop-down as it is.
    if (plans != _shownPlans) {
        const QSignalBlocker blocker(_dialplans);
        _dialplans->clear();
        for (const AvailableDialplans& plan : plans)
            _dialplans->addItem(plan.label);
        _shownPlans = plans;
    }
    // Qt selects entry 0 when the first item goes into an empty box. If the parameter names no
    // plan, chosen is empty and the index goes from 0 to -1, so no plan looks chosen that the
    // settings do not hold.
    const std::optional<int> chosen = _state->dialplanIndex();
    if (_dialplans->currentIndex() != chosen.value_or(-1)) {
        const QSignalBlocker blocker(_dialplans);
        _dialplans->setCurrentIndex(chosen.value_or(-1));
    }
}

// Serves two objects: the number field for the life of the page, and the window while a panel is
// open. Returning true keeps a key the panel has used from reaching the field; the other events go
// on to the base class.
bool CallSettingsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _numberField) {
        if (event->type() == QEvent::FocusIn) {
            _showOverlay();
        } else if (event->type() == QEvent::FocusOut) {
            _removeOverlay();
        } else if (event->type() == QEvent::KeyPress && _panel && _list && _model) {
            // The field keeps the focus; Up and Down move through the suggestions and
            // Enter takes the current one.
            if (_panel->handleKey(static_cast<QKeyEvent*>(event)->key())) return true;
        }
    } else if (watched == window() && _panel &&
               (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        // No layout of the page manages the panel, so it has to follow the field by hand when the
        // window changes.
        _placeOverlay();
    }
    return SettingsPage::eventFilter(watched, event);
}

// Hiding the page does not hide the panel, which is the window's child.
void CallSettingsView::hideEvent(QHideEvent* event) {
    _removeOverlay();
    SettingsPage::hideEvent(event);
}

// The first Escape closes the suggestions and is reported as used; with no panel open the answer
// is false.
bool CallSettingsView::escapeHandled() {
    if (!_panel) return false;
    setFocus(Qt::OtherFocusReason);
    _removeOverlay();
    return true;
}

// Removes the old panel first, so there is never more than one.
void CallSettingsView::_showOverlay() {
    _removeOverlay();
    _createOverlayEntry();
}

// Does nothing without a panel, so callers need not check.
void CallSettingsView::_removeOverlay() {
    if (!_panel) return;
    window()->removeEventFilter(this);
    _panel->hide();
    // Deleted later, because the call can come from the panel's own rowChosen signal by way of
    // chooseResult(). The pointers are cleared at once, so nothing here uses the panel while it
    // waits to be deleted; the list and the model are its own.
    _panel->deleteLater();
    _panel = nullptr;
    _list = nullptr;
    _model = nullptr;
}

void CallSettingsView::_updateOverlay() {
    _removeOverlay();
    // A search may finish after the focus has left the field; it then opens nothing.
    if (_numberField->hasFocus()) _createOverlayEntry();
}

void CallSettingsView::_createOverlayEntry() {
    QWidget* host = window();
    if (!host || !isVisible()) return;
    const CallSettingsState& s = *_state;
    // True before a search has run and when the field is empty: the panel then gets neither
    // contacts nor a message. After a search for 12 that matches nobody it is false, and the
    // message that no contact was found is shown.
    const bool empty = !s.searching() || _numberField->text().isEmpty();
    // The directory's cards, with their numbers and without sync; pressing a card's
    // header chooses its row, which closes the panel.
    auto* panel =
        new ContactSuggestionPopup({.card = {.expandable = true, .showSync = false, .showNumber = true},
                                    .look = ContactSuggestionPopup::Look::floating,
                                    .radius = kPanelRadius,
                                    .emptyText = empty ? QString() : noContactFoundText(),
                                    .name = QStringLiteral("contactSuggestionPanel"),
                                    .listName = QStringLiteral("contactSuggestionList"),
                                    .emptyName = QStringLiteral("noContactFound"),
                                    .listAccessibleName = texts().searchContacts()},
                                   host);
    if (QLabel* none = panel->emptyLabel()) {
        none->setFont(themeFont(TextRole::body));
        none->setContentsMargins(16, 8, 16, 8);
    }
    panel->setContacts(empty ? QList<EntrepriseContact>{} : s.results());
    connect(panel, &ContactSuggestionPopup::rowChosen, this, &CallSettingsView::_choose);
    // Set for a panel with rows alone. Without them the key handling stays off and Enter confirms
    // the typed number.
    if (panel->rowCount() > 0) {
        _list = panel->list();
        _model = &panel->model();
    }
    _panel = panel;
    // Paired with the removal in _removeOverlay(); the window is watched just as long as the panel
    // exists.
    host->installEventFilter(this);
    _placeOverlay();
    panel->show();
    panel->raise();
}

void CallSettingsView::_placeOverlay() {
    if (!_panel) return;
    QWidget* host = _panel->parentWidget();
    // The field's position is turned into the window's coordinates, since the window is the
    // panel's parent. The offset counts from the top of the field.
    const QPoint topLeft = _numberField->mapTo(host, QPoint(0, kPanelOffset));
    const int height = _panel->contentHeight(kPanelMaxHeight);
    // In a window narrower than the inset the width becomes 0 instead of negative.
    _panel->setGeometry(topLeft.x(), topLeft.y(), qMax(0, host->width() - kPanelInset), height);
    // Hidden while the field is not on screen.
    _panel->setVisible(_numberField->isVisible() && height > 0);
}

// The choice comes back through the state's signals: changed() fills the field and resultChosen
// moves the focus and closes the panel.
void CallSettingsView::_choose(int row) {
    _state->chooseResult(row);
}

} // namespace calvoro

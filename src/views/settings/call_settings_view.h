/*
 * Declares the settings page for incoming calls, built around one CallSettingsState. It plugs into
 * SettingsPage by overriding escapeHandled(), so that Escape can be used up here before the base
 * class leaves the page, and it can watch other objects through its event filter. The suggestion
 * panel and its list sit in guarded pointers, because they can go away while the page itself
 * stays; their accessors then return null.
 */
#pragma once

#include "app/controllers/account/soft_transfer_params.h"
#include "views/kit/contact_suggestion_popup.h"
#include "views/settings/settings_page.h"

#include <QFrame>
#include <QListView>
#include <QPointer>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;

namespace calvoro {

class CallSettingsState;
class ContactsListModel;

// What the exchange does with incoming calls: the "specific action" box, the three
// rows under it, the forwarding number with its contact search, the dial plans, and
// the calling permissions when the platform lists any. Bound to a CallSettingsState.
class CallSettingsView final : public SettingsPage {
    Q_OBJECT
public:
    static constexpr int kPanelInset = 80;
    static constexpr int kPanelOffset = 40;
    static constexpr int kPanelMaxHeight = 200;
    static constexpr int kPanelRadius = 8;

    explicit CallSettingsView(const ShellServices& services, QWidget* parent = nullptr);
    ~CallSettingsView() override;

    CallSettingsState& state() const { return *_state; }
    QCheckBox* specialActionBox() const { return _specialAction; }
    QRadioButton* rowOf(DoNotDisturbTransferTypes type) const;
    QLineEdit* numberField() const { return _numberField; }
    QToolButton* confirmButton() const { return _confirm; }
    QComboBox* dialplanBox() const { return _dialplans; }
    QLabel* noDialplanLabel() const { return _noDialplan; }
    // The suggestion panel while shown; null otherwise.
    QFrame* suggestionPanel() const { return _panel; }
    QListView* resultsList() const { return _list; }
    QWidget* permissionsCard() const { return _permissionsCard; }
    QToolButton* permissionsArrow() const { return _permissionsArrow; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // AppRouter hides the pages it covers without deleting them, so this runs when another page is
    // pushed on top as well as when this one leaves.
    void hideEvent(QHideEvent* event) override;
    // True keeps SettingsPage::keyPressEvent from calling goBack(); the mouse's back button goes
    // straight to goBack() and never asks here.
    bool escapeHandled() override;

private:
    void _buildActionCard();
    void _buildPermissionsCard();
    void _refresh();
    void _refreshDialplans();
    void _showOverlay();
    void _removeOverlay();
    void _updateOverlay();
    void _createOverlayEntry();
    void _placeOverlay();
    void _choose(int row);

    CallSettingsState* _state = nullptr;
    QCheckBox* _specialAction = nullptr;
    QWidget* _rows = nullptr;
    QButtonGroup* _group = nullptr;
    QWidget* _numberRow = nullptr;
    QLineEdit* _numberField = nullptr;
    QToolButton* _confirm = nullptr;
    QWidget* _dialplanRow = nullptr;
    QComboBox* _dialplans = nullptr;
    QLabel* _noDialplan = nullptr;
    QList<AvailableDialplans> _shownPlans;
    QWidget* _permissionsCard = nullptr;
    QToolButton* _permissionsArrow = nullptr;
    // suggestionPanel() returns this as a QFrame*, a conversion that needs the popup's full type,
    // so its header is included instead of a forward declaration.
    QPointer<ContactSuggestionPopup> _panel;
    QPointer<QListView> _list;
    ContactsListModel* _model = nullptr;
};

} // namespace calvoro

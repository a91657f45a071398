#pragma once

#include "app/models/call/call_data.h"
#include "app/models/contacts/entreprise_contact.h"
#include "views/phone/dial_number_controller.h"
#include "views/phone/focus_node.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace calvoro {

class ContactsManager;
class ContactsViewController;
class DevicesManager;
class L10n;
class UserSession;
class ViewsManager;

// The phone tab's state, kept while home lives so the typed number survives a change
// of page: the number and its focus, the rows the number finds in the directory, the
// call's hand-over, and the refresh of the Recent and Voice Messaging pages that the
// search bar asks for. Nothing here knows a widget: dialogs and messages go out as
// signals.
class PhoneTabController final : public QObject {
    Q_OBJECT
public:
    // Places the call (CallSession::startOutgoingCall); not awaited.
    using OnCall = std::function<QCoro::Task<>(CallDataPtr data)>;
    // Refreshes the page of the Phone entry's child `index` (1 Recent, 2 Voice Messaging).
    using PageRefresher = std::function<void(int index)>;

    struct Services {
        ContactsManager& contacts;
        // Home's search text and permission questions.
        ContactsViewController& contactsViewControllerMixin;
        UserSession& session;
        const L10n& texts;
        DevicesManager* devices = nullptr;
        ViewsManager* views = nullptr;
    };

    // A dialog to show: title, text and the one button.
    struct Dialog {
        QString title;
        QString text;
        QString button;
        bool operator==(const Dialog&) const = default;
    };

    PhoneTabController(Services services, OnCall onCall, QObject* parent = nullptr);

    // Who places the calls (home's page builder hands it over).
    void setOnCall(OnCall onCall) { _onCall = std::move(onCall); }

    DialNumberController& numberController() { return _number; }
    FocusNode& numberFocusNode() { return _focus; }
    ContactsViewController& contactsViewControllerMixin() const {
        return _services.contactsViewControllerMixin;
    }
    ContactsManager& contacts() const { return _services.contacts; }
    UserSession& session() const { return _services.session; }
    const L10n& texts() const { return _services.texts; }
    ViewsManager* views() const { return _services.views; }

    // The directory rows of the typed number (formatted, lower-cased); none while the
    // field is empty.
    QList<EntrepriseContact> resultRows() const;

    // The call button: the microphone asked for (a refusal only informs), the target
    // checked, and the call's record handed to onCall; the number is cleared once it
    // is handed over.
    QCoro::Task<> handleCall(QString target);
    // Loads the directory (not awaited); the REST client shows a refusal.
    void fetchContacts();
    void setPageRefresher(PageRefresher refresher) { _refresher = std::move(refresher); }
    // 1 refreshes Recent from its first page, 2 Voice Messaging; anything else nothing.
    void onRefreshViewByIndex(int index);

    // The sync button of a result row: add the entry the exchange lacks or send its
    // changed numbers. The manager publishes the synced entry, so rows built from then
    // on show it.
    void addRow(const EntrepriseContact& row);
    void updateRow(const EntrepriseContact& row);

    // "phone_tab_events": a map whose "type" is "new_voicemail_tapped" selects Voice
    // Messaging; any other message changes nothing.
    void handlePortMessage(const QVariant& message);

Q_SIGNALS:
    void dialogRequested(const calvoro::PhoneTabController::Dialog& dialog);
    void message(const QString& text);

private:
    Services _services;
    OnCall _onCall;
    FocusNode _focus;
    DialNumberController _number;
    PageRefresher _refresher;
};

} // namespace calvoro

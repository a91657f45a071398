/*
 * Turns the typed number into directory matches and into an outgoing call; both the lookup and the
 * clearing after a call work on the same number controller. A call attempt suspends once, for the
 * microphone answer, then runs straight through to the hand-over. Directory loads, device loads
 * and the call itself are started without being awaited, so nothing here reports how they end.
 */
#include "views/phone/phone_tab_controller.h"

#include "app/controllers/contact/contacts_view_controller.h"
#include "app/i18n/l10n.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/devices/devices_manager.h"
#include "app/managers/views/views_manager.h"
#include "app/models/session/user_session.h"
#include "app/utils/run_detached.h"
#include "base/log.h"
#include "base/random.h"

#include <QPointer>
#include <QVariantMap>

namespace calvoro {

// The focus node is declared before the number in the class, so it is already constructed when the
// number takes it; swapping the two fields would break this.
PhoneTabController::PhoneTabController(Services services, OnCall onCall, QObject* parent)
    : QObject(parent), _services(services), _onCall(std::move(onCall)), _number(_focus) {}

// Searches afresh on each call and keeps no result, so a caller asks again when the text has
// changed.
QList<EntrepriseContact> PhoneTabController::resultRows() const {
    const QString text = _number.text();
    if (text.isEmpty()) return {};
    return _services.contacts.findContactsByInput(ContactsManager::formatNumber(text).toLower());
}

// The target is taken by value so that it lives in the coroutine while the microphone question is
// open.
QCoro::Task<> PhoneTabController::handleCall(QString target) {
    QPointer<PhoneTabController> self(this);
    auto asked = _services.contactsViewControllerMixin.initMicrophonePermissions();
    const PermissionStatus microphone = co_await std::move(asked);
    // The controller may have been destroyed during the wait; no member may be touched before this
    // check.
    if (!self) co_return;
    if (microphone == PermissionStatus::granted) {
        // Loads only when no device is known yet, and does not hold the call back for the result.
        if (_services.devices && _services.devices->devices().empty()) {
            auto loading = _services.devices->loadDevices();
            Q_UNUSED(loading);
        }
    } else {
        // Only informs: the call goes on without the user's answer.
        Q_EMIT dialogRequested({QStringLiteral("Enable microphone permission"),
                                QStringLiteral("Please enable microphone permission!"),
                                QStringLiteral("Ok")});
    }
    // Every call placed here is voice only, so the camera is not asked for.
    if (target.isEmpty()) {
        // Returns before any record exists, so the number field keeps its text.
        Q_EMIT dialogRequested({QStringLiteral("Target is empty."),
                                QStringLiteral("Please enter a SIP URI or username!"), QStringLiteral("Ok")});
        co_return;
    }
    auto data = std::make_shared<CallData>();
    if (const auto& account = _services.session.sipAccount()) data->callingDevice = account->label;
    data->deviceToCall = target;
    const std::optional<EntrepriseContact> exact = _services.contacts.getExactContactFromInput(target);
    // For target "201" with an exact entry displayed as "Reception" the remote name is
    // "Reception"; without an entry or display name it is "201". The device to call is "201"
    // either way.
    data->remoteName = exact && exact->displayName ? *exact->displayName : target;
    data->voiceOnly = true;
    data->hasInitiateCall = true;
    data->hasAccepted = false;
    data->uuid = newUUID();
    if (_onCall) {
        auto placing = _onCall(data);
        Q_UNUSED(placing);
    }
    // Handed over: the number has done its job.
    _number.clear();
}

void PhoneTabController::fetchContacts() {
    // The lambda captures nothing: the manager and the text are parameters, which the coroutine
    // keeps, whereas captures would die with the temporary lambda.
    runDetached(
        [](ContactsManager& contacts, QString error) -> QCoro::Task<> {
            co_await contacts.getAllContacts(std::move(error));
        }(_services.contacts, _services.texts.anErrorOccurredDuringContactsSync()),
        QStringLiteral("the directory's load"));
}

void PhoneTabController::onRefreshViewByIndex(int index) {
    if ((index == 1 || index == 2) && _refresher) _refresher(index);
}

void PhoneTabController::addRow(const EntrepriseContact& row) {
    QPointer<PhoneTabController> self(this);
    // An empty answer stays silent here; the guarded pointer covers a controller destroyed before
    // the answer comes.
    _services.contacts.addToCloud(row, _services.texts.anErrorOccurredDuringContactsSync())
        .then([self](const std::optional<EntrepriseContactCreated>& created) {
            if (self && created) Q_EMIT self->message(self->_services.texts.contactSuccessfullySynced());
        });
}

void PhoneTabController::updateRow(const EntrepriseContact& row) {
    QPointer<PhoneTabController> self(this);
    _services.contacts.updateToCloud(row, _services.texts.anErrorOccurredDuringContactsSync())
        .then([self](const std::optional<EntrepriseContactUpdated>& updated) {
            if (self && updated) Q_EMIT self->message(self->_services.texts.contactSuccessfullySynced());
        });
}

void PhoneTabController::handlePortMessage(const QVariant& message) {
    // Only a variant holding exactly a QVariantMap passes; other map types are not converted.
    if (message.typeId() != QMetaType::QVariantMap) return;
    if (message.toMap().value(QStringLiteral("type")).toString() != QStringLiteral("new_voicemail_tapped"))
        return;
    ViewsManager* views = _services.views;
    if (!views || views->menuItems().empty()) return;
    const CustomMenuItemPtr& phone = views->menuItems().front();
    // Index 2 is the third child, so a first entry with two children or fewer is left alone.
    if (phone->children.size() < 3) return;
    views->selectMenuItem(phone->children[2]);
}

} // namespace calvoro

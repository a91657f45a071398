/*
 * Keeps the call forwarding settings while the user edits them, next to a copy of the last ones
 * the exchange accepted. load() fills both; the edits change the working values and emit
 * changed(). Sends end in setSoftTransfer(), which takes the new values on success and restores
 * the accepted copy on a refusal. Typing in the number field also starts a delayed contact search
 * with a signal of its own.
 */
#include "views/settings/call_settings_state.h"

#include "app/controllers/account/account_services.h"
#include "app/managers/contacts/contacts_manager.h"

#include <QPointer>

namespace calvoro {

CallSettingsState::CallSettingsState(ContactsManager* contacts, TimerService& timers, QObject* parent)
    : QObject(parent), _contacts(contacts), _timers(timers) {}

CallSettingsState::~CallSettingsState() {
    close();
}

// Can run twice, from the view and from the destructor, so the id is reset once its timer is
// cleared.
void CallSettingsState::close() {
    _timers.clearTimeout(_debounce);
    _debounce = kNoTimer;
}

QList<AvailableDialplans> CallSettingsState::dialplans() const {
    if (!_settings || !_settings->available_dialplans) return {};
    return *_settings->available_dialplans;
}

// Compares names, not the labels the user sees, and the first match wins: with plans named a, b, c
// and the parameter b it gives 1.
std::optional<int> CallSettingsState::dialplanIndex() const {
    const QList<AvailableDialplans> plans = dialplans();
    for (int i = 0; i < plans.size(); ++i)
        if (_parameter && plans[i].name == *_parameter) return i;
    return std::nullopt;
}

CallSettingsState::Accepted CallSettingsState::_current() const {
    return Accepted{_specialAction, _doNotDisturb, _transferType, _parameter};
}

void CallSettingsState::_restore(const Accepted& accepted) {
    _specialAction = accepted.specialAction;
    _doNotDisturb = accepted.doNotDisturb;
    _transferType = accepted.transferType;
    _parameter = accepted.parameter;
    // The field's text follows the parameter for the number type alone; after a refused dial plan
    // the typed number stays.
    if (_transferType == DoNotDisturbTransferTypes::number) _numberText = _parameter.value_or(QString());
}

QCoro::Task<> CallSettingsState::load() {
    QPointer<CallSettingsState> self(this);
    auto reading = getSoftTransferParams();
    std::optional<SoftTransferParams> loaded = co_await std::move(reading);
    if (!self) co_return;
    ++_loadsDone;
    // A failed load leaves the values as they were and still signals, so the screen redraws.
    if (!loaded) {
        Q_EMIT changed();
        co_return;
    }
    _settings = loaded;
    _doNotDisturb = loaded->activate_dnd;
    // A kind the screen does not know counts as do not disturb without forwarding.
    _transferType = loaded->transfert_type.value_or(DoNotDisturbTransferTypes::none);
    _parameter = loaded->param;
    if (_transferType == DoNotDisturbTransferTypes::number) _numberText = _parameter.value_or(QString());
    // The box is derived, not loaded: do not disturb off with parameter 120 ticks it, off with an
    // empty parameter does not. It must be set before the accepted copy is taken.
    _specialAction = loaded->activate_dnd || (loaded->param && !loaded->param->isEmpty());
    _accepted = _current();
    Q_EMIT changed();
}

QCoro::Task<> CallSettingsState::setSpecialAction(bool v) {
    // The box changes before the answer comes; a refusal undoes it, since the accepted copy still
    // holds the old value.
    _specialAction = v;
    Q_EMIT changed();
    auto sending = setSoftTransfer(v, transfertType(DoNotDisturbTransferTypes::none), std::nullopt);
    co_await std::move(sending);
}

QCoro::Task<> CallSettingsState::chooseRow(DoNotDisturbTransferTypes type) {
    if (type == DoNotDisturbTransferTypes::none) {
        auto sending = _setSoftTransfer(true, type, _parameter);
        co_await std::move(sending);
        co_return;
    }
    // These rows stay local until a number is confirmed or a dial plan picked, so the accepted
    // copy is left alone.
    _transferType = type;
    _doNotDisturb = false;
    // The confirm sends what the field shows, never a dial plan's name held before.
    if (type == DoNotDisturbTransferTypes::number) _parameter = _numberText;
    Q_EMIT changed();
}

void CallSettingsState::setNumberText(const QString& text) {
    _numberText = text;
    _parameter = text;
    Q_EMIT changed();
    // Each change restarts the wait: edits at 0, 100 and 200 ms give one search, at about 500 ms.
    _timers.clearTimeout(_debounce);
    QPointer<CallSettingsState> self(this);
    _debounce = _timers.setTimeout(kSearchDebounceMs, [self] {
        if (!self) return;
        self->_debounce = kNoTimer;
        self->_performSearch();
    });
}

// An empty field means not searching, while searching with no results means that nobody matched;
// the panel words the two differently.
void CallSettingsState::_performSearch() {
    if (_numberText.isEmpty()) {
        _searching = false;
        _results.clear();
    } else {
        _searching = true;
        _results = _contacts ? _contacts->findContactsByInput(_numberText) : QList<EntrepriseContact>();
        ++_searches;
    }
    Q_EMIT resultsChanged();
}

void CallSettingsState::chooseResult(int row) {
    if (row < 0 || row >= _results.size()) return;
    // A result without a matched number empties the field, and canConfirm() then refuses to send.
    const QString number = _results[row].matchedNumber.value_or(QString());
    _numberText = number;
    _parameter = number;
    _timers.clearTimeout(_debounce);
    _debounce = kNoTimer;
    Q_EMIT changed();
    Q_EMIT resultChosen();
}

QCoro::Task<> CallSettingsState::confirmNumber() {
    if (!canConfirm()) co_return;
    auto sending = _setSoftTransfer(_doNotDisturb, _transferType, _parameter);
    co_await std::move(sending);
}

QCoro::Task<> CallSettingsState::chooseDialplan(std::optional<int> index) {
    const QList<AvailableDialplans> plans = dialplans();
    std::optional<QString> name;
    // No index, or one outside the list, sends no parameter.
    if (index && *index >= 0 && *index < plans.size()) name = plans[*index].name;
    auto sending = _setSoftTransfer(_doNotDisturb, _transferType, name);
    co_await std::move(sending);
}

QCoro::Task<> CallSettingsState::_setSoftTransfer(bool activate,
                                                  std::optional<DoNotDisturbTransferTypes> type,
                                                  std::optional<QString> parameter) {
    auto sending = setSoftTransfer(activate, type ? transfertType(*type) : 0, std::move(parameter));
    co_await std::move(sending);
}

QCoro::Task<> CallSettingsState::setSoftTransfer(bool activate, int typeNumber,
                                                 std::optional<QString> parameter) {
    QPointer<CallSettingsState> self(this);
    auto sending = setSoftTransferParams(activate, typeNumber, parameter);
    const bool accepted = co_await std::move(sending);
    if (!self) co_return;
    ++_sendsDone;
    if (!accepted) {
        // Never show what the exchange does not have.
        _restore(_accepted);
        Q_EMIT changed();
        co_return;
    }
    _doNotDisturb = activate;
    if (auto type = transferTypeFrom(typeNumber)) _transferType = *type;
    _parameter = parameter;
    // The copy is taken after the new values are set and before the signals, so listeners find
    // both in step.
    _accepted = _current();
    Q_EMIT applied();
    Q_EMIT changed();
}

} // namespace calvoro

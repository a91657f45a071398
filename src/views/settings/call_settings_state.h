#pragma once

#include "app/controllers/account/soft_transfer_params.h"
#include "app/models/contacts/entreprise_contact.h"
#include "base/timer_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace calvoro {

class ContactsManager;

// What the exchange does with incoming calls, as the call settings screen shows and
// changes it: the "specific action" box, the chosen row (do not disturb, a number, a
// dial plan), the forwarding parameter and the contact search of the number field.
// Settings are loaded once at start and sent once a choice is complete; a refused send
// puts the screen back on the last settings the exchange accepted.
class CallSettingsState final : public QObject {
    Q_OBJECT
public:
    static constexpr int kSearchDebounceMs = 300;

    // `contacts` may be null (no search results); `timers` runs the search's debounce.
    CallSettingsState(ContactsManager* contacts, TimerService& timers, QObject* parent = nullptr);
    ~CallSettingsState() override;

    bool specialAction() const { return _specialAction; }
    bool doNotDisturb() const { return _doNotDisturb; }
    // No type: no row chosen.
    std::optional<DoNotDisturbTransferTypes> transferType() const { return _transferType; }
    const std::optional<QString>& parameter() const { return _parameter; }
    const std::optional<SoftTransferParams>& settings() const { return _settings; }
    // The dial plans of the loaded settings; empty when none were loaded.
    QList<AvailableDialplans> dialplans() const;
    // The plan whose name is the parameter; none when no plan has it.
    std::optional<int> dialplanIndex() const;
    // The text of the forwarding-number field.
    const QString& numberText() const { return _numberText; }
    bool canConfirm() const { return _parameter && !_parameter->isEmpty(); }
    const QList<EntrepriseContact>& results() const { return _results; }
    bool searching() const { return _searching; }
    // Searches run so far (a test counts the debounce's work).
    int searchCount() const { return _searches; }
    // Loads and sends whose answer has come, taken or not.
    int loadsDone() const { return _loadsDone; }
    int sendsDone() const { return _sendsDone; }

    // The screen opened: reads the settings from the exchange.
    QCoro::Task<> load();
    // The box: v asks for do not disturb without forwarding, false turns everything off.
    QCoro::Task<> setSpecialAction(bool v);
    // A radio row: do not disturb sends at once, the other two only choose the row.
    QCoro::Task<> chooseRow(DoNotDisturbTransferTypes type);
    // The number field's text changed (typing): it is the parameter, and a search
    // follows 300 ms after the last change.
    void setNumberText(const QString& text);
    // The confirm beside the number field.
    QCoro::Task<> confirmNumber();
    // A dial plan of the drop-down; none when the choice was cleared.
    QCoro::Task<> chooseDialplan(std::optional<int> index);
    // A search row: its number fills the field and the parameter; nothing is sent.
    void chooseResult(int row);
    // Sends the three values; on success they are taken, on failure the screen goes
    // back to the last accepted ones.
    QCoro::Task<> setSoftTransfer(bool activate, int typeNumber, std::optional<QString> parameter);

    // The screen closes: the pending search goes.
    void close();

Q_SIGNALS:
    void changed();
    // The search's results or state changed: the panel is rebuilt.
    void resultsChanged();
    // The exchange took a change: the screen says so and drops the keyboard focus.
    void applied();
    // A row was chosen from the results: the field gives up the focus.
    void resultChosen();

private:
    struct Accepted {
        bool specialAction = false;
        bool doNotDisturb = false;
        std::optional<DoNotDisturbTransferTypes> transferType;
        std::optional<QString> parameter;
    };

    // No number or 0: none; 1 number; 2 dialplan; others leave it as it is.
    QCoro::Task<> _setSoftTransfer(bool activate, std::optional<DoNotDisturbTransferTypes> type,
                                   std::optional<QString> parameter);
    void _performSearch();
    void _restore(const Accepted& accepted);
    Accepted _current() const;

    ContactsManager* _contacts;
    TimerService& _timers;
    bool _specialAction = false;
    bool _doNotDisturb = false;
    std::optional<DoNotDisturbTransferTypes> _transferType;
    std::optional<QString> _parameter;
    std::optional<SoftTransferParams> _settings;
    QString _numberText;
    QList<EntrepriseContact> _results;
    bool _searching = false;
    int _searches = 0;
    int _loadsDone = 0;
    int _sendsDone = 0;
    TimerId _debounce = kNoTimer;
    Accepted _accepted;
};

} // namespace calvoro

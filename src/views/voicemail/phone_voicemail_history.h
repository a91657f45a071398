#pragma once

#include "views/kit/overlay.h"
#include "views/voicemail/phone_voicemail_history_state.h"

#include <QLocale>
#include <QWidget>

class QListView;
class QLabel;

namespace calvoro {

class EmptyListNote;
class L10n;
class VoicemailDelegate;
class VoicemailModel;

// The Voice Messaging page: the state's messages as cards in a list view (one model,
// one delegate, no widget per message). On a card: the play button, the slider
// (pressed or dragged), the phone button and the menu with its delete entry; with the
// keyboard: Space plays or stops, Left and Right move by five seconds, Enter calls
// back, Delete asks to delete. A drag past the top or F5 refreshes.
class PhoneVoicemailHistory final : public QWidget {
    Q_OBJECT
public:
    PhoneVoicemailHistory(VoicemailHistoryServices services, const QLocale& locale,
                          QWidget* parent = nullptr);

    PhoneVoicemailHistoryState& state() const { return *_state; }
    QListView& list() const { return *_list; }
    VoicemailModel& model() const { return *_model; }
    VoicemailDelegate& delegate() const { return *_delegate; }
    // The note shown while no message is listed.
    EmptyListNote& emptyNote() const { return *_note; }

    // Asks whether to delete the message; Delete deletes it under the loading indicator.
    void handleDeleteVoicemail(const QString& msgid);
    // The open confirmation and loading indicator (tests).
    const OverlayHandle& confirmation() const { return _confirmation; }
    const OverlayHandle& loading() const { return _loading; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<> _delete(QPointer<PhoneVoicemailHistory> self, QString msgid);
    void _togglePlay(int row);
    void _seek(int row, qint64 seconds);
    void _openMenu(int row, const QPoint& at);
    bool _onKey(QKeyEvent* event);
    const Voicemail* _messageAt(int row) const;
    void _refreshNote();

    const L10n& _texts;
    PhoneVoicemailHistoryState* _state = nullptr;
    VoicemailModel* _model = nullptr;
    VoicemailDelegate* _delegate = nullptr;
    QListView* _list = nullptr;
    EmptyListNote* _note = nullptr;
    OverlayHandle _confirmation;
    OverlayHandle _loading;
    int _sliderRow = -1;
};

} // namespace calvoro

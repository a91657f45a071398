#pragma once

#include <QAbstractListModel>

namespace calvoro {

class L10n;
class PhoneVoicemailHistoryState;

// The mood sign of a message: angry for "0", happy for "2", neutral otherwise (a blank
// follows the latter two).
QString voicemailMoodSign(const QString& mood);

// The Voice Messaging page's rows over the state's shown list, with each message's
// playback as its player has it.
class VoicemailModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        MsgidRole = Qt::UserRole + 1,
        NameRole,         // the caller's name, else the number
        MoodRole,         // the mood sign
        DurationTextRole, // "MM:SS"
        DurationRole,     // seconds
        PlayingRole,      // bool
        ProgressTextRole, // "MM:SS"
        SliderValueRole,  // seconds
        TitleLineRole,    // "Message title : <title>"; empty for a blank title
        TranscriptionRole,
        HasTranscriptionRole,
        DateRole,        // "HH:mm:ss dd/MM/yyyy", local
        ListenedRole,    // bool
        CanCallRole,     // bool
        NotListenedRole, // "Not listened"
    };

    VoicemailModel(PhoneVoicemailHistoryState& state, const L10n& texts, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The row of a shown message; -1 when it is not shown.
    int rowOf(const QString& msgid) const;
    // While the slider of `row` is dragged, it and the time show `seconds` instead of
    // the player's position; -1 ends the drag.
    void setDrag(int row, qint64 seconds);

private:
    int _dragRow = -1;
    qint64 _dragSeconds = 0;

    PhoneVoicemailHistoryState& _state;
    const L10n& _texts;
    int _rows = 0;
};

} // namespace calvoro

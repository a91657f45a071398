/*
 * Presents the state's shown list as rows and answers each role from the message itself or, for
 * playback, from its player. The messages are not copied: only the row count is held here, and it
 * changes inside a model reset when the state signals a new list. A player's change is passed on
 * as a change of its one row.
 */
#include "views/voicemail/voicemail_model.h"

#include "app/i18n/l10n.h"
#include "views/voicemail/phone_voicemail_history_state.h"

namespace calvoro {

QString voicemailMoodSign(const QString& mood) {
    if (mood == QLatin1String("0")) return QStringLiteral("\U0001F621");
    if (mood == QLatin1String("2")) return QStringLiteral("\U0001F60A ");
    return QStringLiteral("\U0001F610 ");
}

VoicemailModel::VoicemailModel(PhoneVoicemailHistoryState& state, const L10n& texts, QObject* parent)
    : QAbstractListModel(parent), _state(state), _texts(texts), _rows(int(state.shownList().size())) {
    // The state's list is already the new one when this runs; `_rows` still holds the old count
    // until the reset has begun, so views are told before rowCount() changes.
    connect(&_state, &PhoneVoicemailHistoryState::shownListChanged, this, [this] {
        beginResetModel();
        _rows = int(_state.shownList().size());
        endResetModel();
    });
    connect(&_state, &PhoneVoicemailHistoryState::playerChanged, this, [this](const QString& msgid) {
        const int row = rowOf(msgid);
        // No roles are named, which tells views that any of the row's data may have changed.
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row));
    });
}

int VoicemailModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : _rows;
}

// Bounded by both counts, because the list and `_rows` can differ in length until the reset has
// run.
int VoicemailModel::rowOf(const QString& msgid) const {
    const auto& shown = _state.shownList();
    for (int i = 0; i < _rows && i < shown.size(); ++i)
        if (shown[i].msgid == msgid) return i;
    return -1;
}

QVariant VoicemailModel::data(const QModelIndex& index, int role) const {
    // Checks the row against `_rows`, not against the list read next, so the state has to signal a
    // changed list before a view asks again.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Voicemail& message = _state.shownList()[index.row()];
    // findPlayer() makes no player, so painting a list creates none; a message without one reads
    // as stopped at zero.
    const VoicemailPlayerState* player = _state.findPlayer(message.msgid);
    switch (role) {
    case MsgidRole:
        return message.msgid;
    case Qt::DisplayRole:
    case NameRole:
        // A name of blanks counts as missing, and the number is shown instead.
        return message.calleridname.trimmed().isEmpty() ? message.calleridnumber : message.calleridname;
    case MoodRole:
        return voicemailMoodSign(message.mood);
    case DurationTextRole:
        return formatElapsedTime(message.duration);
    case DurationRole:
        return message.duration;
    case PlayingRole:
        return player && player->isPlaying();
    case ProgressTextRole:
        return player ? player->progressText() : formatElapsedTime(0);
    case SliderValueRole:
        return player ? player->sliderValue() : 0;
    case TitleLineRole:
        if (message.title.trimmed().isEmpty()) return QString();
        return _texts.messageTitle() + QStringLiteral(" : ") + message.title;
    case TranscriptionRole:
        if (message.transcription.trimmed().isEmpty()) return _texts.noAvailableTranscription();
        return _texts.transcription() + QStringLiteral(" : ") + message.transcription;
    // TranscriptionRole returns a substitute text when there is none, so the delegate needs this
    // role to tell the two apart and pick the font.
    case HasTranscriptionRole:
        return !message.transcription.trimmed().isEmpty();
    case DateRole: {
        const QDateTime date = message.dateTime();
        return date.isValid() ? date.toLocalTime().toString(QStringLiteral("HH:mm:ss dd/MM/yyyy"))
                              : QString();
    }
    case ListenedRole:
        return message.islistened;
    case NotListenedRole:
        return _texts.notListened();
    case CanCallRole:
        return !message.calleridnumber.trimmed().isEmpty();
    case Qt::AccessibleTextRole: {
        QStringList parts{data(index, NameRole).toString(), formatElapsedTime(message.duration)};
        if (!message.islistened) parts << _texts.notListened();
        return parts.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

// Keeps the base class's names and adds five; the delegate reads roles by their enum value and
// needs no name.
QHash<int, QByteArray> VoicemailModel::roleNames() const {
    auto names = QAbstractListModel::roleNames();
    names.insert(MsgidRole, "msgid");
    names.insert(NameRole, "name");
    names.insert(PlayingRole, "playing");
    names.insert(ProgressTextRole, "progressText");
    names.insert(ListenedRole, "listened");
    return names;
}

} // namespace calvoro

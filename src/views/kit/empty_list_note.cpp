/*
 * Lays a text label over a list's viewport and shows it only while the list is without rows and a
 * note is set. Model signals and setNote both end in _refresh, which decides visibility afresh
 * from the row count, while the event filter only keeps the size in step.
 */
#include "views/kit/empty_list_note.h"

#include "views/kit/kit_styles.h"
#include "views/kit/kit_theme.h"

#include <QAbstractItemView>
#include <QEvent>

namespace calvoro {

EmptyListNote::EmptyListNote(QAbstractItemView& list, const QString& objectName)
    : QLabel(list.viewport()), _list(list) {
    setObjectName(objectName);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setMargin(24);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const CalvoroTheme& theme = applicationTheme();
    setFont(theme.textTheme.bodyLarge.font());
    setTextColor(*this, QColor::fromRgba(theme.colorScheme.onSurfaceVariant));
    list.viewport()->installEventFilter(this);
    if (QAbstractItemModel* model = list.model()) {
        // Only the model present now is connected; a model set on the list later would not trigger
        // _refresh.
        connect(model, &QAbstractItemModel::modelReset, this, &EmptyListNote::_refresh);
        connect(model, &QAbstractItemModel::rowsInserted, this, &EmptyListNote::_refresh);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &EmptyListNote::_refresh);
    }
    hide();
}

void EmptyListNote::setNote(const QString& text) {
    _note = text;
    _refresh();
}

void EmptyListNote::_refresh() {
    // Rows are counted below the list's root index, so a view rooted deeper in a model is judged
    // by what it shows. No model counts as empty.
    const bool empty = !_list.model() || _list.model()->rowCount(_list.rootIndex()) == 0;
    const bool shown = empty && !_note.isEmpty();
    if (text() != _note) setText(_note);
    setGeometry(_list.viewport()->rect());
    setVisible(shown);
    // A hidden note also loses its accessible name.
    setAccessibleName(shown ? _note : QString());
}

bool EmptyListNote::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _list.viewport() && event->type() == QEvent::Resize) setGeometry(_list.viewport()->rect());
    return QLabel::eventFilter(watched, event);
}

} // namespace calvoro

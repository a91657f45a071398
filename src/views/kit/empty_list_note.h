#pragma once

#include <QLabel>

class QAbstractItemView;

namespace calvoro {

// The note a list shows in its middle while it has no row: that there is nothing, that
// it is loading or that it could not be loaded. It lies on the list's viewport and lets
// the mouse through, so a pull past the top still refreshes the list. An empty text
// hides it. Make it once the list has its model, whose rows it follows.
class EmptyListNote final : public QLabel {
    Q_OBJECT
public:
    explicit EmptyListNote(QAbstractItemView& list, const QString& objectName);

    // Shows `text` while the list has no row; an empty text shows nothing.
    void setNote(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _refresh();

    QAbstractItemView& _list;
    QString _note;
};

} // namespace calvoro

#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

class QAbstractScrollArea;
class QLabel;
class QWidget;

namespace calvoro {

// Refresh by a drag past the top of a list: a press while the list shows its top and a
// drag down by at least kThreshold asks for a refresh on release. `indicator` (may be
// null) shows while the drag is long enough.
class PullToRefresh final : public QObject {
    Q_OBJECT
public:
    static constexpr int kThreshold = 70;
    PullToRefresh(QAbstractScrollArea& area, QWidget* indicator);

    // The indicator lists put above themselves: the refresh icon in the primary colour,
    // centred, hidden until a pull is long enough.
    static QLabel* makeIndicator(QWidget* parent, const QString& objectName);

Q_SIGNALS:
    void refreshRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractScrollArea& _area;
    QWidget* _viewport;
    QWidget* _indicator;
    bool _pressed = false;
    bool _pulling = false;
    QPoint _pressAt;
};

} // namespace calvoro

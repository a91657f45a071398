#pragma once

#include <QObject>
#include <QPoint>

class QAbstractScrollArea;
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

Q_SIGNALS:
    void refreshRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractScrollArea& _area;
    QWidget* _indicator;
    bool _pressed = false;
    bool _pulling = false;
    QPoint _pressAt;
};

} // namespace calvoro

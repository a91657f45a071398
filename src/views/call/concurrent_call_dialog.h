#pragma once

#include "views/kit/overlay.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace calvoro {

class ConcurrentCallController;
class DialogCard;
class L10n;

// Shows the concurrent-call controller's question over `host`'s window: "Close",
// "Accept and hold others", "Accept and stop others", one under the other. Neither an
// outside press nor Escape dismisses it; it goes when the controller has no question
// for that call any more, through its own handle.
class ConcurrentCallDialog final : public QObject {
    Q_OBJECT
public:
    ConcurrentCallDialog(ConcurrentCallController& controller, QWidget& host, const L10n& texts,
                         QObject* parent = nullptr);
    ~ConcurrentCallDialog() override;

    // The card shown; null while closed.
    DialogCard* card() const;

private:
    void _refresh();
    void _open(const QString& callId, const QString& name);

    ConcurrentCallController& _controller;
    QPointer<QWidget> _host;
    const L10n& _texts;
    OverlayHandle _handle;
    QString _shownCallId;
};

} // namespace calvoro

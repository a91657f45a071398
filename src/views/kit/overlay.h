#pragma once

#include "views/kit/kit_theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace calvoro {

class OverlayLayer;

// The handle of one open overlay: it closes that overlay and no other (never "the top
// one"), and says when the overlay is gone, however it went.
class OverlayHandle {
public:
    OverlayHandle() = default;
    explicit OverlayHandle(OverlayLayer* layer);
    // False from the close on, though the layer itself goes a little later.
    bool isOpen() const;
    void close();
    // The card shown, while open.
    QWidget* card() const;

private:
    QPointer<OverlayLayer> _layer;
};

struct OverlayOptions {
    // A press on the scrim outside the card dismisses the overlay.
    bool dismissOnOutsidePress = false;
    // Escape dismisses it.
    bool dismissOnEscape = false;
    // Runs once when the overlay goes, by its handle or dismissed.
    std::function<void()> onClosed;
};

// Dialogs and the full-screen loading indicator inside the window: a scrim over the
// whole window with a card at its centre. Nothing here waits (no exec, no inner loop):
// opening gives a handle and returns.
class Overlay {
public:
    Overlay() = delete;

    // Shows `card` (the overlay takes it) over the window that `context` lies in.
    static OverlayHandle open(QWidget& context, std::unique_ptr<QWidget> card, OverlayOptions options = {});
    // The loading indicator: a spinner over the scrim, dismissed only through its handle.
    static OverlayHandle openLoading(QWidget& context);
};

// The scrim with its card; one per open overlay, a child of the window.
class OverlayLayer final : public QWidget {
    Q_OBJECT
public:
    OverlayLayer(QWidget& window, std::unique_ptr<QWidget> card, OverlayOptions options);
    ~OverlayLayer() override;
    QWidget* card() const { return _card; }
    void closeLayer();
    bool isClosed() const { return _closed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void place();
    QWidget* _card = nullptr;
    OverlayOptions _options;
    bool _closed = false;
};

// A circular progress indicator turning on the kit's timers.
class Spinner final : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr, int diameter = 36);
    ~Spinner() override;
    int angle() const { return _angle; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    KitTicker _ticker;
    int _angle = 0;
};

} // namespace calvoro

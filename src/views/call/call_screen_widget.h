#pragma once

#include "views/call/call_panel.h"
#include "views/call/call_screen_parts.h"
#include "views/call/call_screen_state.h"
#include "views/kit/overlay.h"

#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace calvoro {

class ActionButton;

// The in-call screen: the header (device menu, minimise), the other calls, the shown
// call's kind, name, time and photo, and the panel of controls floating near the
// bottom. It reads its state object again on each change and holds nothing itself.
class CallScreenWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 320;
    static constexpr int kPanelBottomMargin = 30;
    static constexpr int kPhotoSize = 150;
    static constexpr int kHeaderIconSize = 30;

    CallScreenWidget(CallScreenConfig config, CallScreenServices services, QWidget* parent = nullptr);
    ~CallScreenWidget() override;

    CallScreenState& state() const { return *_state; }

    // The panel's button of a kind (shown or not).
    ActionButton* button(CallButton kind) const;
    // The keypad's key of a character.
    ActionButton* key(const QString& key) const;
    QToolButton* deviceMenuButton() const { return _deviceButton; }
    QToolButton* minimizeButton() const { return _minimizeButton; }
    QMenu* deviceMenu() const { return _deviceMenu; }
    QLabel* kindLabel() const { return _kind; }
    QLabel* nameLabel() const { return _name; }
    QLabel* timeLabel() const { return _time; }
    CallPhoto* photo() const { return _photo; }
    QWidget* panelCard() const { return _panel; }
    // The rows shown for the other calls, in order.
    std::vector<OtherCallRow*> otherCallRows() const;
    // The attended transfer's confirmation above the panel's upper row.
    QPushButton* confirmTransferButton() const { return _confirmTransfer; }
    // The transfer dialog, while open.
    const OverlayHandle& transferDialog() const { return _transferDialog; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void _refresh();
    void _refreshPanel();
    void _refreshRows();
    void _placePanel();
    void _fillDeviceMenu();
    QWidget* _buildHeader();
    QWidget* _buildDetails();
    void _buildPanel();
    QPushButton* _buildConfirmTransfer();

    CallScreenState* _state = nullptr;
    QWidget* _header = nullptr;
    QToolButton* _deviceButton = nullptr;
    QToolButton* _minimizeButton = nullptr;
    QMenu* _deviceMenu = nullptr;
    QWidget* _rowsBox = nullptr;
    std::vector<OtherCallRow*> _rows;
    QLabel* _kind = nullptr;
    QLabel* _name = nullptr;
    QLabel* _time = nullptr;
    CallPhoto* _photo = nullptr;
    CallPanelCard* _panel = nullptr;
    QWidget* _keypadBox = nullptr;
    QWidget* _upperBox = nullptr;
    QWidget* _bottomBox = nullptr;
    std::map<CallButton, ActionButton*> _buttons;
    std::map<QString, ActionButton*> _keys;
    QPushButton* _confirmTransfer = nullptr;
    QLabel* _confirmTransferText = nullptr;
    OverlayHandle _transferDialog;
};

} // namespace calvoro

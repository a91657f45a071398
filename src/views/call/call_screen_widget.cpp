/*
 * Builds the in-call screen once as plain Qt widgets, then copies the state object's answers into
 * them whenever it emits `changed`. Presses go the other way: clicks call the state, and what they
 * alter shows up only on the next refresh. Other-call rows and control buttons are kept and shown
 * or hidden as needed. The control panel belongs to no layout, so it has to be placed again after
 * a refresh, a resize or a layout request. The state must exist before the widgets are built, and
 * the widgets before the first refresh.
 */
#include "views/call/call_screen_widget.h"

#include "app/i18n/l10n.h"
#include "app/models/call/call_session.h"
#include "app/utils/run_detached.h"
#include "views/call/call_screen_parts.h"
#include "views/call/transfer_dialog.h"
#include "views/kit/action_button.h"
#include "views/kit/keyboard_reach.h"
#include "views/kit/kit_theme.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace calvoro {

namespace {

// Shared by the buttons, the keypad keys and the caption fitting. The panel's 320 less its side
// margins of 10 and 10 leaves 300, so four visible buttons (296) fit side by side.
constexpr int kButtonWidth = 74;
constexpr int kMenuEntryHeight = 48;

// Left-to-right order of the upper row, whatever the order of the specs. A spec whose kind is not
// in its row's array gets no button, though its caption still counts towards the common size.
const CallButton kUpperRow[] = {CallButton::newCall,   CallButton::mute,    CallButton::keypad,
                                CallButton::bluetooth, CallButton::speaker, CallButton::video};
// A kind belongs in one of the two arrays only: _buttons keeps one widget per kind, so a second
// one would replace the first, which would then stay hidden for good.
const CallButton kBottomRow[] = {CallButton::accept, CallButton::hold,       CallButton::resume,
                                 CallButton::hangup, CallButton::greyHangup, CallButton::transfer,
                                 CallButton::back};

// With no default case, a compiler that warns about unhandled enumerators points here when a kind
// is added; until then its button has an empty object name.
QString buttonName(CallButton kind) {
    switch (kind) {
    case CallButton::newCall:
        return QStringLiteral("newCallButton");
    case CallButton::mute:
        return QStringLiteral("muteButton");
    case CallButton::keypad:
        return QStringLiteral("keypadButton");
    case CallButton::bluetooth:
        return QStringLiteral("bluetoothButton");
    case CallButton::speaker:
        return QStringLiteral("speakerButton");
    case CallButton::video:
        return QStringLiteral("videoButton");
    case CallButton::accept:
        return QStringLiteral("acceptButton");
    case CallButton::hold:
        return QStringLiteral("holdButton");
    case CallButton::resume:
        return QStringLiteral("resumeButton");
    case CallButton::hangup:
        return QStringLiteral("hangupButton");
    case CallButton::greyHangup:
        return QStringLiteral("greyHangupButton");
    case CallButton::transfer:
        return QStringLiteral("transferButton");
    case CallButton::back:
        return QStringLiteral("backButton");
    }
    return {};
}

// Plain text matters because QLabel otherwise guesses the format: a display name like "<b>Ann</b>"
// would lose its tags and turn bold.
QLabel* detailLabel(QWidget* parent, const QString& objectName, const TextStyle& style) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(style.font());
    label->setWordWrap(true);
    return label;
}

QToolButton* headerButton(QWidget* parent, const QString& objectName, SVGIcon icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    // QToolButton takes focus by Tab alone by default; this lets a click focus it too.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    const QSizeF size(CallScreenWidget::kHeaderIconSize, CallScreenWidget::kHeaderIconSize);
    button->setIcon(QIcon(iconPixmap(icon, QColor::fromRgba(applicationTheme().colorScheme.primary), size)));
    button->setIconSize(size.toSize());
    return button;
}

} // namespace

// The order matters: the builders read texts from _state and connect to it, and _refresh touches
// what they create. The closing _refresh fills the first view, since anything the state emitted
// while being constructed came before the connection.
CallScreenWidget::CallScreenWidget(CallScreenConfig config, CallScreenServices services, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("callScreen"));
    // paintEvent fills the background itself.
    setAutoFillBackground(false);
    _state = new CallScreenState(std::move(config), std::move(services), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    _header = _buildHeader();
    layout->addWidget(_header);
    _rowsBox = new QWidget(this);
    _rowsBox->setObjectName(QStringLiteral("otherCalls"));
    auto* rows = new QVBoxLayout(_rowsBox);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    layout->addWidget(_rowsBox);
    // The stretch of 1 gives the details the height left by the header and the rows. The panel
    // floats over that area and takes none of it.
    layout->addWidget(_buildDetails(), 1);
    _buildPanel();
    connect(_state, &CallScreenState::changed, this, &CallScreenWidget::_refresh);
    connect(_state, &CallScreenState::deviceMenuDone, this, [this] {
        // The search is recursive, so an open device list is hidden before the menu that holds it.
        for (QMenu* menu : _deviceMenu->findChildren<QMenu*>())
            menu->hide();
        _deviceMenu->hide();
    });
    connect(_state, &CallScreenState::transferDialogRequested, this, [this] {
        // Closing the previous dialog first keeps at most one open, as the handle is about to be
        // overwritten.
        _transferDialog.close();
        _transferDialog = openTransferDialog(*this, *_state, _state->services().contacts);
    });
    _refresh();
}

// The state is a child object, deleted later by the base destructor, so the dialog, which was
// given a reference to it, closes while it is still alive.
CallScreenWidget::~CallScreenWidget() {
    // The dialog lives in the window, which outlasts this screen.
    _transferDialog.close();
}

QWidget* CallScreenWidget::_buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    const L10n& texts = _state->texts();
    _deviceButton = headerButton(header, QStringLiteral("deviceMenuButton"), SVGIcon::cog);
    _deviceButton->setAccessibleName(texts.peripherals());
    _deviceButton->setToolTip(texts.peripherals());
    _deviceMenu = new QMenu(_deviceButton);
    _deviceMenu->setObjectName(QStringLiteral("deviceMenu"));
    // Gives a min-height of 48 - 8 = 40px. _fillDeviceMenu copies this sheet to the two submenus.
    _deviceMenu->setStyleSheet(
        QStringLiteral("QMenu::item { min-height: %1px; padding: 0 16px; }").arg(kMenuEntryHeight - 8));
    _deviceButton->setMenu(_deviceMenu);
    // InstantPopup opens the menu on press, so the button needs no clicked handler.
    _deviceButton->setPopupMode(QToolButton::InstantPopup);
    _deviceButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    // The lists are built at each opening, so they show the devices known at that moment and need
    // no upkeep in between.
    connect(_deviceMenu, &QMenu::aboutToShow, this, &CallScreenWidget::_fillDeviceMenu);
    _minimizeButton = headerButton(header, QStringLiteral("minimizeButton"), SVGIcon::arrow_shrink_diagonal);
    _minimizeButton->setAccessibleName(texts.minimize());
    _minimizeButton->setToolTip(texts.minimize());
    connect(_minimizeButton, &QToolButton::clicked, _state, &CallScreenState::minimize);
    row->addWidget(_deviceButton);
    row->addWidget(_minimizeButton);
    return header;
}

QWidget* CallScreenWidget::_buildDetails() {
    auto* details = new QWidget(this);
    auto* column = new QVBoxLayout(details);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const TextTheme& text = applicationTheme().textTheme;
    _kind = detailLabel(details, QStringLiteral("callKind"), text.bodyMedium);
    _name = detailLabel(details, QStringLiteral("callName"), text.headlineSmall);
    _time = detailLabel(details, QStringLiteral("callTime"), text.titleMedium);
    _photo = new CallPhoto(kPhotoSize, details);
    column->addSpacing(8);
    column->addWidget(_kind);
    column->addWidget(_name);
    column->addWidget(_time);
    column->addSpacing(8);
    column->addWidget(_photo, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return details;
}

// The card is a direct child of the screen and is left out of its layout; _placePanel alone sets
// its geometry. Inside it, from top to bottom, come the transfer confirmation, the keypad, the
// upper row and the bottom row.
void CallScreenWidget::_buildPanel() {
    _panel = new CallPanelCard(this);
    _panel->setObjectName(QStringLiteral("callPanel"));
    auto* column = new QVBoxLayout(_panel);
    column->setContentsMargins(10, 10, 10, 14);
    column->setSpacing(0);

    column->addWidget(_buildConfirmTransfer());

    _keypadBox = new QWidget(_panel);
    auto* grid = new QGridLayout(_keypadBox);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    int index = 0;
    for (const KeypadKey& key : callKeypadKeys()) {
        ActionButton::Options options;
        options.title = key.key;
        options.subTitle = key.letters;
        options.number = true;
        auto* button = new ActionButton(options, _keypadBox);
        button->setObjectName(QStringLiteral("key_") + key.key);
        button->setFixedWidth(kButtonWidth);
        // The key's text is copied into the lambda, as `key` is only a loop reference.
        connect(button, &ActionButton::clicked, _state, [this, text = key.key] { _state->pressKey(text); });
        // Three keys to a row: index 4, the fifth key, lands in row 1, column 1, the middle of the
        // second row.
        grid->addWidget(button, index / 3, index % 3, Qt::AlignCenter);
        // keyPressEvent looks up typed text in this map, so the strings must be exactly what the
        // keyboard produces.
        _keys[key.key] = button;
        ++index;
    }
    column->addWidget(_keypadBox, 0, Qt::AlignHCenter);

    // `box` is a reference to the member pointer, so the call also sets _upperBox or _bottomBox.
    // Buttons start blank and hidden; _refreshPanel gives them their caption and icon before
    // showing them.
    auto makeRow = [this, column](QWidget*& box, const auto& kinds) {
        box = new QWidget(_panel);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        for (CallButton kind : kinds) {
            auto* button = new ActionButton({}, box);
            button->setObjectName(buttonName(kind));
            button->setFixedWidth(kButtonWidth);
            button->hide();
            connect(button, &ActionButton::clicked, _state, [this, kind] { _state->press(kind); });
            row->addWidget(button);
            _buttons[kind] = button;
        }
        column->addWidget(box, 0, Qt::AlignHCenter);
    };
    makeRow(_upperBox, kUpperRow);
    makeRow(_bottomBox, kBottomRow);
    // Only the mute button has an effect, so a spec's `faded` flag shows on no other kind. This
    // must follow makeRow for the upper row: before it, the map lookup would insert a null button.
    auto* fade = new QGraphicsOpacityEffect(_buttons[CallButton::mute]);
    fade->setOpacity(0.5);
    fade->setEnabled(false);
    _buttons[CallButton::mute]->setGraphicsEffect(fade);
}

QPushButton* CallScreenWidget::_buildConfirmTransfer() {
    // A button whose text wraps: a label inside it carries the text.
    _confirmTransfer = new QPushButton(_panel);
    _confirmTransfer->setObjectName(QStringLiteral("confirmTransferButton"));
    _confirmTransfer->setMinimumSize(100, 40);
    _confirmTransfer->setCursor(Qt::PointingHandCursor);
    // Called before the label is added; the label takes no part in the click handling.
    makeKeyboardReachable(_confirmTransfer);
    auto* line = new QHBoxLayout(_confirmTransfer);
    line->setContentsMargins(12, 6, 12, 6);
    _confirmTransferText = new QLabel(_confirmTransfer);
    _confirmTransferText->setTextFormat(Qt::PlainText);
    _confirmTransferText->setWordWrap(true);
    _confirmTransferText->setAlignment(Qt::AlignCenter);
    // Lets clicks on the text fall through to the button beneath.
    _confirmTransferText->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = _confirmTransferText->font();
    // Integer arithmetic from left to right: 17 * 4 = 68, and 68 / 3 = 22 pixels. Written as 17 *
    // (4 / 3) it would give 17.
    font.setPixelSize(17 * 4 / 3);
    _confirmTransferText->setFont(font);
    line->addWidget(_confirmTransferText);
    _confirmTransfer->hide();
    connect(_confirmTransfer, &QPushButton::clicked, _state, &CallScreenState::confirmTransfer);
    return _confirmTransfer;
}

// Uses find, as operator[] would insert a null entry for an unknown kind. A hidden button is
// returned too.
ActionButton* CallScreenWidget::button(CallButton kind) const {
    const auto found = _buttons.find(kind);
    return found == _buttons.end() ? nullptr : found->second;
}

ActionButton* CallScreenWidget::key(const QString& key) const {
    const auto found = _keys.find(key);
    return found == _keys.end() ? nullptr : found->second;
}

// isHidden tests the row's own flag, so the rows in use are listed even while the whole screen is
// hidden, when isVisible would be false for them.
std::vector<OtherCallRow*> CallScreenWidget::otherCallRows() const {
    std::vector<OtherCallRow*> shown;
    for (OtherCallRow* row : _rows)
        if (!row->isHidden()) shown.push_back(row);
    return shown;
}

// Sets everything outright without comparing old and new, so a repeated call with the same state
// gives the same screen.
void CallScreenWidget::_refresh() {
    const CallScreenState& state = *_state;
    _deviceButton->setVisible(state.showsDeviceMenu());
    _kind->setText(state.callKind());
    _name->setText(state.displayName());
    _time->setText(state.timeLabel());
    _photo->setPath(state.photoPath());
    _photo->setAccessibleName(state.displayName());
    _refreshRows();
    _refreshPanel();
}

void CallScreenWidget::_refreshRows() {
    const std::vector<std::shared_ptr<sip::SipCall>> others = _state->otherCalls();
    // Rows are kept and reused: a call's row changes its call, never its widget.
    while (_rows.size() < others.size()) {
        auto* row = new OtherCallRow(_rowsBox);
        // The handlers act on the call the row passes in, not on one captured here, which is what
        // lets a row be reused for another call.
        row->onHoldOrResume = [this](const auto& call) { _state->holdOrResumeOther(call); };
        row->onHangup = [this](const auto& call) { _state->hangupOther(call); };
        row->onDisplay = [this](const auto& call) { _state->displayOther(call); };
        _rowsBox->layout()->addWidget(row);
        _rows.push_back(row);
    }
    // Rows beyond the calls are emptied and hidden but stay in _rows. Going from three other calls
    // to one leaves rows 1 and 2 waiting, without a call that may have ended.
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        OtherCallRow* row = _rows[i];
        if (i < others.size()) {
            row->setCall(others[i], _state->otherCallName(others[i]), _state->isHeld(others[i]),
                         _state->texts());
            row->show();
        } else {
            row->setCall({}, {}, false, _state->texts());
            row->hide();
        }
    }
    // An empty but visible box would still cost the layout its spacing.
    _rowsBox->setVisible(!others.empty());
}

// Hides, fills and shows the existing buttons from the specs, then sizes the confirmation, then
// places the card. Placing comes last because it depends on which parts are visible.
void CallScreenWidget::_refreshPanel() {
    const CallPanel panel = _state->panel();
    // One caption size for the whole panel, the largest at which every caption fits.
    int captionSize = ActionButton::kCaptionPixelSize;
    // Both rows are measured before either is filled: if captions fit at 12, 10 and 11 pixels, all
    // of them are drawn at 10.
    for (const auto* row : {&panel.upper, &panel.bottom})
        for (const CallButtonSpec& spec : *row)
            captionSize = qMin(captionSize, ActionButton::fittingCaptionSize(spec.title, kButtonWidth));
    auto apply = [this, captionSize](const std::vector<CallButtonSpec>& specs, const auto& kinds) {
        for (CallButton kind : kinds) {
            ActionButton* button = _buttons[kind];
            const auto spec =
                std::find_if(specs.begin(), specs.end(), [kind](const auto& s) { return s.kind == kind; });
            if (spec == specs.end()) {
                button->hide();
                continue;
            }
            // Starting from fresh options means nothing from the button's previous spec, such as a
            // fill colour, carries over.
            ActionButton::Options options;
            options.title = spec->title;
            options.icon = spec->icon;
            options.active = spec->active;
            options.fillColor = spec->fillColor;
            options.captionPixelSize = captionSize;
            button->setOptions(options);
            button->setAccessibleName(spec->title);
            if (QGraphicsEffect* effect = button->graphicsEffect()) effect->setEnabled(spec->faded);
            button->show();
        }
        // Tells the caller whether the row has anything to show, so an empty row's box is hidden
        // and takes no height.
        return !specs.empty();
    };
    const std::optional<QString> confirm = _state->confirmTransferText();
    // The text must be set before its height is measured below.
    _confirmTransferText->setText(confirm.value_or(QString()));
    _confirmTransfer->setAccessibleName(confirm.value_or(QString()));
    _confirmTransfer->setVisible(confirm.has_value());
    if (confirm) {
        // The label wraps inside the button, whose height follows it.
        const QMargins margins = _confirmTransfer->layout()->contentsMargins();
        // In this block `panel` means the card's margins and hides the CallPanel of the same name.
        const QMargins panel = _panel->layout()->contentsMargins();
        // 320 - 10 - 10 - 12 - 12 = 276 pixels for the text. Wrapped text 50 high makes a button
        // of 50 + 6 + 6 = 62; text 20 high would make 32 and is raised to 40.
        const int textWidth = kPanelWidth - panel.left() - panel.right() - margins.left() - margins.right();
        _confirmTransfer->setFixedHeight(
            qMax(40, _confirmTransferText->heightForWidth(textWidth) + margins.top() + margins.bottom()));
    }
    // Must be read before the next line changes the visibility. Relative to this widget, it holds
    // even while the screen is hidden. Focus then moves only on opening, and only if no control
    // inside the screen has it; having no focus widget at all counts as outside.
    const bool keypadOpening = panel.keypad && !_keypadBox->isVisibleTo(this);
    _keypadBox->setVisible(panel.keypad);
    // The argument runs first, so the buttons are up to date before their box is shown.
    _upperBox->setVisible(apply(panel.upper, kUpperRow));
    _bottomBox->setVisible(apply(panel.bottom, kBottomRow));
    _panel->setVisible(!panel.empty() || confirm.has_value());
    _placePanel();
    // The keypad's button has just gone with its row: the screen takes the keys, so
    // that the keyboard's digits reach the keypad.
    if (keypadOpening && isVisible() && !isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::OtherFocusReason);
}

void CallScreenWidget::keyPressEvent(QKeyEvent* event) {
    // The keyboard's digits, "*" and "#" send their tones while the keypad is open, as
    // its keys do.
    const QString text = event->text();
    // Matching the typed text rather than the key code respects the layout and Shift, so "#" works
    // wherever it sits. Keys that type nothing, such as arrows, find no match and go to the base
    // class.
    if (_state->showNumPad() && _keypadBox->isVisibleTo(this) && _keys.contains(text)) {
        _state->pressKey(text);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Sizes the card to its content, centres it and holds it above the bottom edge. A hidden card is
// skipped, as _refreshPanel calls this again once it is shown.
void CallScreenWidget::_placePanel() {
    if (!_panel->isVisibleTo(this)) return;
    _panel->adjustSize();
    const int width = qMin(kPanelWidth, this->width());
    const int height = _panel->sizeHint().height();
    // A tall panel (the keypad in a small window) gives up its bottom margin before it
    // covers the header.
    const int headerBottom = layout()->contentsMargins().top() + _header->sizeHint().height();
    // With the header ending at 46 and a card 400 high, a screen of 600 puts the top at 600 - 30 -
    // 400 = 170. At 460 the sum gives 30, so 46 wins and 14 pixels remain below.
    const int top = qMax(headerBottom, this->height() - kPanelBottomMargin - height);
    _panel->setGeometry((this->width() - width) / 2, top, width, height);
    // Keeps the card above its siblings, which it may overlap.
    _panel->raise();
}

void CallScreenWidget::_fillDeviceMenu() {
    _deviceMenu->clear();
    // clear() drops the entries but not the submenus, which are children of the menu; without this
    // a new pair would pile up at each opening.
    for (QMenu* old : _deviceMenu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        old->deleteLater();
    const CallScreenState& state = *_state;
    auto addList = [this, &state](const QString& title, const std::vector<sip::MediaDeviceInfo>& devices,
                                  const std::optional<sip::MediaDeviceInfo>& selected, bool input) {
        QMenu* list = _deviceMenu->addMenu(title);
        list->setObjectName(input ? QStringLiteral("inputDevices") : QStringLiteral("outputDevices"));
        list->setStyleSheet(_deviceMenu->styleSheet());
        // An action group is exclusive by default, so one device at most is ticked in each list.
        auto* group = new QActionGroup(list);
        for (const sip::MediaDeviceInfo& device : devices) {
            QAction* action = list->addAction(state.deviceName(device));
            action->setCheckable(true);
            action->setChecked(selected && selected->deviceId == device.deviceId);
            group->addAction(action);
            // triggered fires when the user picks an entry, not on the setChecked above, so
            // filling the menu selects nothing. The device is captured by value because the
            // vectors are gone once this function returns.
            connect(action, &QAction::triggered, _state, [this, device, input] {
                runDetached(input ? _state->selectAudioInput(device) : _state->selectAudioOutput(device));
            });
        }
    };
    addList(state.inputMenuText(), state.audioInputs(), state.selectedInput(), true);
    addList(state.outputMenuText(), state.audioOutputs(), state.selectedOutput(), false);
}

void CallScreenWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _placePanel();
}

void CallScreenWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(applicationTheme().colorScheme.surface));
}

// Content that changes size inside the card asks for a new layout, and since no layout manages the
// card, it has to be placed by hand here.
bool CallScreenWidget::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) _placePanel();
    return QWidget::event(event);
}

} // namespace calvoro

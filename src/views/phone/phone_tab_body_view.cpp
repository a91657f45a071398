/*
 * Builds the dial page and joins its parts to the PhoneTabController: results or the company logo
 * on top, then the number field, the keys and the action buttons. On-screen and physical keys both
 * end in the number controller, whose changed() signal brings the new text back to
 * _onTextChanged() and from there to _refresh(), which chooses between results and logo. Rows act
 * on the number or the contact through the controller as well. The page also listens on an event
 * port, which it tries to register by name and gives up in the destructor.
 */
#include "views/phone/phone_tab_body_view.h"

#include "app/controllers/contact/contacts_view_controller.h"
#include "app/i18n/l10n.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/models/session/user_session.h"
#include "app/utils/run_detached.h"
#include "base/log.h"
#include "views/contacts/contact_card_delegate.h"
#include "views/contacts/contact_photo_cache.h"
#include "views/contacts/contacts_list_model.h"
#include "views/kit/custom_snack_bar.h"
#include "views/kit/dialog_card.h"
#include "views/kit/overlay.h"
#include "views/phone/phone_actions_view.h"
#include "views/phone/phone_keyboard_view.h"
#include "views/phone/phone_number_field_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace calvoro {

PhoneTabBodyView::PhoneTabBodyView(PhoneTabController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller), _keys(calvoro::keypadKeys()),
      _photos(std::make_unique<ContactPhotoCache>()) {
    setObjectName(QStringLiteral("phoneTabBody"));
    // The page's key listener: it has the keys whenever the number field does not. Not
    // by a click: a press on a key must leave the field its focus.
    setFocusPolicy(Qt::TabFocus);
    const L10n& texts = controller.texts();

    _rows = new ContactsListModel(this);
    _resultArea = new QStackedWidget(this);
    _results = new QListView(_resultArea);
    _results->setObjectName(QStringLiteral("phoneResults"));
    _results->setFrameShape(QFrame::NoFrame);
    _results->setFocusPolicy(Qt::NoFocus);
    _results->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // All rows are taken to be equally high, which spares the view measuring each one; a delegate
    // with rows of varying height would break the layout.
    _results->setUniformItemSizes(true);
    _results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _delegate = new ContactCardDelegate({.expandable = false, .showSync = true, .showNumber = true},
                                        _photos.get(), _results);
    _results->setItemDelegate(_delegate);
    _results->setModel(_rows);
    _logo = new QLabel(_resultArea);
    _logo->setObjectName(QStringLiteral("companyLogo"));
    _logo->setAlignment(Qt::AlignCenter);
    _logo->setContentsMargins(kLogoMargin, kLogoMargin, kLogoMargin, kLogoMargin);
    // The picture's size must not count in the layout, or a scaled logo would keep the page from
    // shrinking again.
    _logo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    _resultArea->addWidget(_results);
    _resultArea->addWidget(_logo);

    _field = new PhoneNumberFieldView(controller.numberController(), controller.numberFocusNode(), this);
    _field->setAccessibleName(texts.enterNumber());
    _keyboard = new PhoneKeyboardView(
        _keys, [this](const QString& label) { handleKeyPress(label, false); }, this);
    _keyboard->setAccessibleName(texts.keypad());
    _actions = new PhoneActionsView(
        [this] {
            // The number is read at the moment of the click. The call runs on detached, so the
            // button's handler does not wait for it.
            runDetached(_controller.handleCall(_controller.numberController().text()),
                        QStringLiteral("the dial pad's call"));
        },
        [this] { onDeleteAction(); }, this);
    _actions->callButton()->setAccessibleName(texts.voiceCall());
    // Enter in the number field places the call as the call button does.
    connect(_field, &QLineEdit::returnPressed, this, [this] {
        // An inactive action row makes Enter do nothing, and going through the button keeps both
        // ways of calling the same.
        if (_actions->isActive()) _actions->callButton()->click();
    });
    _actions->deleteButton()->setAccessibleName(texts.delete_());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_resultArea, 1);
    layout->addWidget(_field);
    auto* pad = new QVBoxLayout();
    pad->setContentsMargins(kSideMargin, 0, kSideMargin, kBottomMargin);
    pad->setSpacing(8);
    pad->addWidget(_keyboard, 0, Qt::AlignHCenter);
    pad->addWidget(_actions);
    layout->addLayout(pad);

    connect(_delegate, &ContactCardDelegate::headerPressed, this, &PhoneTabBodyView::_rowPressed);
    connect(_delegate, &ContactCardDelegate::syncPressed, this, &PhoneTabBodyView::_rowSync);
    // The rows depend on home's search text, the dial number and the contacts, so a change in any
    // of these leads to _refresh(); the number goes through _onTextChanged() first, to lose its
    // spaces.
    connect(&controller.contactsViewControllerMixin(), &ContactsViewController::searchTextChanged, this,
            &PhoneTabBodyView::_refresh);
    connect(&controller.numberController(), &DialNumberController::changed, this,
            &PhoneTabBodyView::_onTextChanged);
    connect(&controller.contacts(), &ContactsManager::changed, this, &PhoneTabBodyView::_refresh);
    connect(&controller.session(), &UserSession::changed, this, &PhoneTabBodyView::_refreshLogo);
    connect(&controller, &PhoneTabController::dialogRequested, this, &PhoneTabBodyView::_showDialog);
    connect(&controller, &PhoneTabController::message, this,
            [this](const QString& text) { CustomSnackBar::show(this, text); });
    // A photo that finishes loading only needs a repaint, as the rows themselves stay the same.
    connect(_photos.get(), &ContactPhotoCache::photoLoaded, _results->viewport(),
            qOverload<>(&QWidget::update));

    // A second page cannot take the name; it then only hears what is posted to it.
    PortRegistry::registerPortWithName(_eventPort.sendPort(), ports::kPhoneTabEvents);
    QPointer<PhoneTabBodyView> self(this);
    // The page is held by a QPointer, so a message delivered after its end is dropped.
    _eventPort.listen([self](const PortMessage& message) {
        if (self) self->_controller.handlePortMessage(QVariant(message));
    });
    // The signals above report later changes only, so the logo and the rows are filled once by
    // hand. The focus is requested last, when the field exists and is connected to the focus node.
    _refreshLogo();
    _refresh();
    controller.numberFocusNode().requestFocus();
}

// The name is removed only if it still leads to this page's port. If page A holds the name and
// page B closes, the lookup returns A's port and B leaves the entry alone. This is settled before
// the port is closed.
PhoneTabBodyView::~PhoneTabBodyView() {
    const std::optional<SendPort> registered = PortRegistry::lookupPortByName(ports::kPhoneTabEvents);
    if (registered && *registered == _eventPort.sendPort())
        PortRegistry::removePortNameMapping(ports::kPhoneTabEvents);
    _eventPort.close();
}

bool PhoneTabBodyView::showsLogo() const {
    return _resultArea->currentWidget() == _logo;
}

void PhoneTabBodyView::handleKeyPress(const std::optional<QString>& label, bool physical) {
    _controller.numberController().handleKeyPress(label, physical);
}

void PhoneTabBodyView::onDeleteAction() {
    _controller.numberController().onDeleteAction();
}

// Moves the focus to the page only from a widget inside it. A focus elsewhere in the window, such
// as in the search bar, stays where it is.
void PhoneTabBodyView::dismissKeyboard() {
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused) && focused != this)
        setFocus(Qt::OtherFocusReason);
}

// "06 12" is set again as "0612"; that change calls this a second time, finds no space and
// refreshes. The return keeps the outer call from refreshing once more.
void PhoneTabBodyView::_onTextChanged() {
    DialNumberController& number = _controller.numberController();
    if (number.text().contains(QLatin1Char(' '))) {
        QString text = number.text();
        text.remove(QLatin1Char(' '));
        number.setText(text); // runs this again
        return;
    }
    _refresh();
}

// The rows are set before they are counted, because the count decides whether the results or the
// logo show.
void PhoneTabBodyView::_refresh() {
    _rows->setContacts(_controller.resultRows());
    const bool rows = _rows->rowCount() > 0;
    _resultArea->setCurrentWidget(rows ? static_cast<QWidget*>(_results) : _logo);
    _actions->setNumberEmpty(_controller.numberController().text().isEmpty());
}

// Missing or unreadable bytes clear the label. The picture is decoded from the original bytes each
// time, so repeated resizing does not blur it. Its proportions are kept: 400 by 200 in a space of
// 300 by 300 becomes 300 by 150. The minimum of 1 covers an area smaller than its margins, as
// before the first layout.
void PhoneTabBodyView::_refreshLogo() {
    const std::optional<QByteArray>& bytes = _controller.session().logoData();
    QPixmap picture;
    if (bytes && !bytes->isEmpty() && !picture.loadFromData(*bytes))
        Log::warning(logcat::ui(), QStringLiteral("the company logo does not read"));
    const int width = std::max(1, _resultArea->width() - 2 * kLogoMargin);
    const int height = std::max(1, _resultArea->height() - 2 * kLogoMargin);
    _logo->setPixmap(picture.isNull()
                         ? QPixmap()
                         : picture.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void PhoneTabBodyView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _refreshLogo();
}

// The row is copied first, since setting the number refreshes the model and may replace the row. A
// row without a matched number empties the field.
void PhoneTabBodyView::_rowPressed(const QModelIndex& index) {
    if (!index.isValid()) return;
    const EntrepriseContact row = _rows->contactAt(index.row());
    _controller.numberController().setText(row.matchedNumber.value_or(QString()));
}

// The order of the tests counts: an unsynced row is added even if its numbers changed, and only a
// synced one is updated. A synced row without changes is left alone.
void PhoneTabBodyView::_rowSync(const QModelIndex& index) {
    if (!index.isValid()) return;
    const EntrepriseContact row = _rows->contactAt(index.row());
    if (!row.isSynced)
        _controller.addRow(row);
    else if (row.numbersChanged)
        _controller.updateRow(row);
}

void PhoneTabBodyView::_showDialog(const PhoneTabController::Dialog& dialog) {
    // The button's callback is made before openDialog() returns the handle, so both share a holder
    // that is filled afterwards. With outside presses and Escape turned off, the button is the
    // user's way to close the dialog.
    auto handle = std::make_shared<OverlayHandle>();
    DialogCardContent content;
    content.objectName = QStringLiteral("phoneDialog");
    content.title = dialog.title;
    content.text = dialog.text;
    content.buttons.push_back({dialog.button, QStringLiteral("dialogOk"), [handle] { handle->close(); }});
    *handle = openDialog(*this, std::move(content), DialogCardStyle::standard(),
                         {.dismissOnOutsidePress = false, .dismissOnEscape = false});
}

// Tab and Backtab go to the base class so that the focus can still move. Any other key is passed
// on as physical input and accepted, so it does not travel to the parent widget.
void PhoneTabBodyView::keyPressEvent(QKeyEvent* event) {
    // Presses and their repeats; a release enters nothing.
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) return QWidget::keyPressEvent(event);
    handleKeyPress(keyboardLabel(*event), true);
    event->accept();
}

// Accepted so that the release, like its press, stops at this page.
void PhoneTabBodyView::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

void PhoneTabBodyView::mousePressEvent(QMouseEvent* event) {
    // A press outside the field gives the keys back to the page.
    dismissKeyboard();
    QWidget::mousePressEvent(event);
}

} // namespace calvoro

/*
 * Shows one entry as a card widget: ContactCardPainter does the drawing, measuring and hit
 * testing, and the photo is a child widget laid on top. Painting, height and hit tests all take
 * the same contact, options and expansion value, so what is pressed matches what is drawn. A
 * change to the contact or the expansion ends in _changed(), which fits the height and repaints.
 * Presses and keys are turned into the callbacks in Settings, and a header press also opens or
 * closes an expandable card.
 */
#include "views/contacts/contacts_suggestion_view.h"

#include "views/kit/custom_cached_image.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace calvoro {

// Ids 0 and -1 count as no id. Id 42 gives "#42" and a nameless id gives way to "@Ann" for the
// name Ann; the prefixes keep an entry named "42" apart from the one with id 42. Entries without a
// usable id that share a display name share a key, and so their expansion in a list.
QString contactKey(const EntrepriseContact& contact) {
    if (contact.id && *contact.id != 0 && *contact.id != -1)
        return QStringLiteral("#") + QString::number(*contact.id);
    return QStringLiteral("@") + contact.displayName.value_or(QString());
}

ContactsSuggestionView::ContactsSuggestionView(EntrepriseContact contact, Settings settings, QWidget* parent)
    : QWidget(parent), _contact(std::move(contact)), _settings(std::move(settings)) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _updatePhoto();
    _changed();
}

void ContactsSuggestionView::setContact(EntrepriseContact contact) {
    // Compared before the move below replaces the old entry. The same entry with fresh data keeps
    // its expansion, and a reset must come before _changed(), which computes the height from it.
    const bool other = contactKey(contact) != contactKey(_contact);
    _contact = std::move(contact);
    if (other) _expansion.reset(false);
    _updatePhoto();
    _changed();
}

// Brings the photo widget in line with the contact: removed without a path, made on the first
// path, and given the new path after that. A null _photo is also what tells paintEvent that no
// photo covers the avatar's place.
void ContactsSuggestionView::_updatePhoto() {
    const QString path = contactPhotoPath(_contact);
    const RowStyle& style = kit_styles::contactRow();
    if (path.isEmpty()) {
        delete _photo;
        _photo = nullptr;
        return;
    }
    if (!_photo) {
        CustomCachedImage::Options options;
        options.path = path;
        options.width = options.height = style.avatar;
        options.iconWidth = options.iconHeight = style.avatar;
        options.borderRadius = style.avatarRadius;
        options.withBackground = false;
        _photo = new CustomCachedImage(options, this);
        // Lets presses on the photo reach the card, where they are hit tested like the rest of it.
        _photo->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A child added to a parent that is already visible stays hidden until shown.
        _photo->show();
    } else {
        _photo->setPath(path);
    }
    _photo->move(style.padding, style.padding);
}

ContactCardLayout ContactsSuggestionView::cardLayout() const {
    return ContactCardPainter::layout(rect(), _contact, _settings.options, _expansion.value(),
                                      kit_styles::contactRow());
}

QSize ContactsSuggestionView::sizeHint() const {
    return QSize(320, ContactCardPainter::height(_contact, _expansion.value(), kit_styles::contactRow()));
}

QSize ContactsSuggestionView::minimumSizeHint() const {
    return QSize(160, sizeHint().height());
}

void ContactsSuggestionView::_changed() {
    // The card sets its own height from the current expansion, so a layout around it follows each
    // step of the animation.
    setFixedHeight(sizeHint().height());
    setAccessibleName(ContactCardPainter::accessibleText(_contact, _settings.options));
    update();
}

void ContactsSuggestionView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The image is null because the photo is a child widget that paints itself.
    ContactCardPainter::paint(painter, rect(), _contact, _settings.options, _expansion.value(), QImage(),
                              _photo == nullptr, hasFocus(), kit_styles::contactRow());
}

void ContactsSuggestionView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    _pressed = ContactCardPainter::hitTest(event->position().toPoint(), rect(), _contact, _settings.options,
                                           _expansion.value(), kit_styles::contactRow());
    // The header answers the press itself; buttons wait for the release over them.
    if (_pressed.hit == ContactCardPainter::Hit::header) _headerPressed();
    event->accept();
}

void ContactsSuggestionView::mouseReleaseEvent(QMouseEvent* event) {
    // The press is cleared before any return, so an old press can't pair with a later release.
    const ContactCardPainter::HitResult pressed = std::exchange(_pressed, {});
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const ContactCardPainter::HitResult released =
        ContactCardPainter::hitTest(event->position().toPoint(), rect(), _contact, _settings.options,
                                    _expansion.value(), kit_styles::contactRow());
    // A button acts only when press and release fall on the same one: pressing the call button of
    // row 0 and letting go over row 1 calls nobody.
    if (released.hit != pressed.hit || released.row != pressed.row) return;
    if (pressed.hit == ContactCardPainter::Hit::sync) _syncPressed();
    if (pressed.hit == ContactCardPainter::Hit::call) _callPressed(pressed.row);
}

void ContactsSuggestionView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        _headerPressed();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ContactsSuggestionView::_headerPressed() {
    // The tap may end the card (a chosen row closes its list).
    QPointer<ContactsSuggestionView> self(this);
    if (_settings.onTap) _settings.onTap();
    // No member may be touched after the tap until self is checked. A card that isn't expandable
    // only reports the tap.
    if (!self || !_settings.options.expandable) return;
    _expansion.run(this, !_expansion.target(), [this] { _changed(); });
    _changed();
}

void ContactsSuggestionView::_syncPressed() {
    switch (syncStateOf(_contact)) {
    case ContactSyncState::notSynced:
        if (_settings.onAdd) _settings.onAdd();
        break;
    case ContactSyncState::numbersChanged:
        if (_settings.onUpdate) _settings.onUpdate();
        break;
    case ContactSyncState::synced:
        break;
    }
}

void ContactsSuggestionView::_callPressed(int row) {
    // The row from the hit test is an index into cardNumbers, so the list is taken again from the
    // current contact and the row checked against it.
    const QStringList numbers = cardNumbers(_contact);
    if (row < 0 || row >= numbers.size() || !_settings.onCall) return;
    _settings.onCall(numbers[row], _contact.displayName.value_or(QString()));
}

} // namespace calvoro

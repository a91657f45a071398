/*
 * Ties a model, a list view and a card delegate together and reduces them to row numbers for the
 * holder. setContacts fills the model and decides whether the list or the empty line is visible;
 * presses reported by the delegate and keys passed to handleKey both end in rowChosen. The popup
 * does not set its own height: the holder can ask contentHeight and place it.
 */
#include "views/kit/contact_suggestion_popup.h"

#include "views/contacts/contact_card_delegate.h"
#include "views/contacts/contact_photo_cache.h"
#include "views/contacts/contacts_list_model.h"
#include "views/kit/kit_styles.h"
#include "views/kit/kit_theme.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

#include <algorithm>

namespace calvoro {

ContactSuggestionPopup::ContactSuggestionPopup(Options options, QWidget* parent)
    : QFrame(parent), _options(std::move(options)) {
    // The name first: the panel's style sheet selects it.
    setObjectName(_options.name);
    switch (_options.look) {
    case Look::page:
        setAutoFillBackground(true);
        break;
    case Look::floating: {
        kit_styles::floatingPanel(_options.radius).applyTo(*this);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(8);
        shadow->setOffset(0, 4);
        shadow->setColor(themeColor(applicationTheme().colorScheme.shadow, 60));
        setGraphicsEffect(shadow);
        break;
    }
    case Look::bare:
        break;
    }
    auto* column = new QVBoxLayout(this);
    // contentHeight works out the same inset, and the two must agree. A radius of 12 keeps 12
    // pixels free above and below, so the square rows stay off the rounded corners.
    const int inset = _options.look == Look::floating ? _options.radius : 0;
    column->setContentsMargins(0, inset, 0, inset);

    _list = new QListView(this);
    _list->setObjectName(_options.listName);
    if (!_options.listAccessibleName.isEmpty()) _list->setAccessibleName(_options.listAccessibleName);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setFocusPolicy(Qt::NoFocus);
    _list->setMouseTracking(true);
    _list->setUniformItemSizes(_options.uniformRows);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (_options.look != Look::page) {
        // The cards lie on the panel (or on what holds the list).
        _list->viewport()->setAutoFillBackground(false);
        _list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    }
    // Neither setModel nor setItemDelegate takes ownership, so both objects are children of the
    // list and go with it.
    _model = new ContactsListModel(_list);
    _delegate = new ContactCardDelegate(_options.card, _options.photos, _list);
    _list->setItemDelegate(_delegate);
    _list->setModel(_model);
    column->addWidget(_list);
    connect(_delegate, &ContactCardDelegate::headerPressed, this,
            [this](const QModelIndex& index) { Q_EMIT rowChosen(index.row()); });
    connect(_delegate, &ContactCardDelegate::syncPressed, this,
            [this](const QModelIndex& index) { Q_EMIT syncPressed(index.row()); });
    if (_options.photos)
        connect(_options.photos, &ContactPhotoCache::photoLoaded, _list->viewport(),
                qOverload<>(&QWidget::update));

    if (!_options.emptyText.isEmpty()) {
        _empty = new QLabel(_options.emptyText, this);
        _empty->setObjectName(_options.emptyName);
        column->addWidget(_empty);
    }
    // Comes last because it touches the model, the list and the label; it starts the popup in its
    // empty state.
    setContacts({});
}

void ContactSuggestionPopup::setContacts(const QList<EntrepriseContact>& contacts) {
    _model->setContacts(contacts);
    const bool none = contacts.isEmpty();
    _list->setVisible(!none);
    if (_empty) _empty->setVisible(none);
}

int ContactSuggestionPopup::rowCount() const {
    return _model->rowCount();
}

int ContactSuggestionPopup::contentHeight(int maxHeight) const {
    const int inset = _options.look == Look::floating ? _options.radius : 0;
    int height = 0;
    if (rowCount() > 0) {
        // Measuring stops once maxHeight is reached, so a long list costs no more than the rows up
        // to that limit. Rows of 56 with a limit of 200 stop at the fourth, 224, and the result is
        // cut to 200.
        for (int row = 0; row < rowCount() && height < maxHeight; ++row)
            height += _list->sizeHintForRow(row);
    } else if (_empty) {
        height = _empty->sizeHint().height();
    } else {
        return 0;
    }
    return std::min(height + 2 * inset, maxHeight);
}

int ContactSuggestionPopup::currentRow() const {
    return _list->currentIndex().isValid() ? _list->currentIndex().row() : -1;
}

void ContactSuggestionPopup::moveCurrent(int step) {
    // Without this return std::clamp would get an upper bound of -1 below its lower bound of 0,
    // which is undefined. With no current row, -1, a step either way lands on row 0.
    if (rowCount() == 0) return;
    _list->setCurrentIndex(_model->index(std::clamp(currentRow() + step, 0, rowCount() - 1)));
}

// Down on the last row is still taken though nothing moves, while Enter with no current row is
// left to the field.
bool ContactSuggestionPopup::handleKey(int key) {
    if (rowCount() == 0) return false;
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
        moveCurrent(key == Qt::Key_Down ? 1 : -1);
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && currentRow() >= 0) {
        Q_EMIT rowChosen(currentRow());
        return true;
    }
    return false;
}

} // namespace calvoro

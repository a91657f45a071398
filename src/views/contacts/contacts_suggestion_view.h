#pragma once

#include "app/models/contacts/entreprise_contact.h"
#include "views/contacts/contact_card_painter.h"
#include "views/contacts/expansion_animation.h"

#include <QWidget>

#include <functional>

namespace calvoro {

class CustomCachedImage;

// The card of one directory entry or search row, as a widget of its own; lists (the
// suggestion pop-up among them) draw the same card through ContactCardDelegate. The
// card changes no data: each action goes to its user's callback.
class ContactsSuggestionView final : public QWidget {
    Q_OBJECT
public:
    struct Settings {
        std::function<void()> onTap;
        std::function<void()> onAdd;
        std::function<void()> onUpdate;
        // (number as stored, display name); none: the call buttons do nothing.
        std::function<void(const QString&, const QString&)> onCall;
        ContactCardOptions options;
    };

    ContactsSuggestionView(EntrepriseContact contact, Settings settings, QWidget* parent = nullptr);

    // Shows another entry (a reused card): its colour and photo follow it, and the
    // expansion starts closed when it is another entry.
    void setContact(EntrepriseContact contact);
    const EntrepriseContact& contact() const { return _contact; }
    bool isExpanded() const { return _expansion.target(); }
    CustomCachedImage* photo() const { return _photo; }
    // Where the parts lie, in the card's coordinates (tests press them).
    ContactCardLayout cardLayout() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _headerPressed();
    void _syncPressed();
    void _callPressed(int row);
    void _updatePhoto();
    void _changed();

    EntrepriseContact _contact;
    Settings _settings;
    ExpansionAnimation _expansion;
    CustomCachedImage* _photo = nullptr;
    ContactCardPainter::HitResult _pressed;
};

// The entry's identity for a card: its exchange id when it has a usable one, else its
// display name.
QString contactKey(const EntrepriseContact& contact);

} // namespace calvoro

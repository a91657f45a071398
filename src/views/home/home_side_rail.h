#pragma once

#include "app/managers/views/custom_menu_item.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace calvoro {

namespace sip {
class SipCall;
}

class CustomCachedImage;
class HomeWelcomeViewState;

// One icon of the rail: the entry's light icon at 40 by 40 with its title as tooltip
// and accessible name, the selection gradient while selected or hovered, and the red
// badge at its top right.
class HomeMenuDrawerItem final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kIconSize = 40;
    static constexpr int kBadgeSize = 10;

    explicit HomeMenuDrawerItem(CustomMenuItemPtr entry, QWidget* parent = nullptr);

    const CustomMenuItemPtr& entry() const { return _entry; }
    bool isSelectedEntry() const { return _selected; }
    bool isHovered() const { return _hovered; }
    bool hasPastille() const { return _pastille; }
    // Takes the entry's state again (selected: flagged and the manager's selection).
    void update(bool selected, bool pastille);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    CustomMenuItemPtr _entry;
    bool _selected = false;
    bool _pastille = false;
    bool _hovered = false;
};

// A live call on the rail: the party's photo or the user icon, the name, and a red
// hang-up; the displayed call's tile in the selection gradient.
class HomeCallTile final : public QWidget {
    Q_OBJECT
public:
    HomeCallTile(std::shared_ptr<sip::SipCall> call, QWidget* parent = nullptr);

    const std::shared_ptr<sip::SipCall>& call() const { return _call; }
    QToolButton* hangupButton() const { return _hangup; }
    QLabel* nameLabel() const { return _name; }
    CustomCachedImage* photo() const { return _photo; }
    bool isHighlighted() const { return _highlighted; }
    // The name shown, the photo's path (empty: the user icon), and the highlight.
    void update(const QString& name, const QString& photoPath, bool highlighted);

Q_SIGNALS:
    void tapped();
    void hangupPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::shared_ptr<sip::SipCall> _call;
    QLabel* _icon = nullptr;
    CustomCachedImage* _photo = nullptr;
    QLabel* _name = nullptr;
    QToolButton* _hangup = nullptr;
    QString _photoPath;
    bool _highlighted = false;
};

// The rail left of home's pages, 80 px wide, in one scrolling column: the company
// logo, one tile per live call, one icon per menu entry with a page. Its widgets are
// updated in place on each change of the menu, the calls or the logo.
class HomeSideRail final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 80;

    HomeSideRail(HomeWelcomeViewState& state, QWidget* parent = nullptr);

    QLabel* logo() const { return _logo; }
    std::vector<HomeMenuDrawerItem*> items() const;
    std::vector<HomeCallTile*> tiles() const;

Q_SIGNALS:
    // An entry was pressed (its page is shown by then).
    void itemTapped();

public Q_SLOTS:
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _refreshLogo();
    void _refreshItems();
    void _refreshTiles();

    HomeWelcomeViewState& _state;
    QLabel* _logo = nullptr;
    QWidget* _tilesBox = nullptr;
    QVBoxLayout* _tilesLayout = nullptr;
    QWidget* _itemsBox = nullptr;
    QVBoxLayout* _itemsLayout = nullptr;
    std::vector<QPointer<HomeMenuDrawerItem>> _items;
    std::vector<QPointer<HomeCallTile>> _tiles;
    QByteArray _shownLogo;
    bool _logoShown = false;
};

} // namespace calvoro

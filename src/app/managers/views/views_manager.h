#pragma once

#include "app/managers/views/custom_menu_item.h"

#include <QObject>

#include <vector>

namespace calvoro {

// The home screen's navigation menu: its top entries, the selection and where it sits in
// the tree, and the badges. Screens watch `changed`; nothing of it is stored.
class ViewsManager : public QObject {
    Q_OBJECT
public:
    explicit ViewsManager(QObject* parent = nullptr) : QObject(parent) {}

    const std::vector<CustomMenuItemPtr>& menuItems() const { return _menuItems; }
    const CustomMenuItemPtr& selectedItem() const { return _selectedItem; }
    // The top entry that holds the selection.
    int parentIndex() const { return _parentIndex; }
    // The selected child within that entry, or -1 when the top entry itself is selected.
    int childIndex() const { return _childIndex; }

    // The menu becomes the list, and its first entry the selected item (no flag or index
    // changes).
    void setMenuItemsList(std::vector<CustomMenuItemPtr> items);
    // Marks the item and its parent selected and clears every top entry and the item's
    // siblings. An item in no entry of the menu only becomes selectedItem.
    void selectMenuItem(const CustomMenuItemPtr& item);
    // The badge of the first child of each top entry with that title, and of a top entry
    // with that title (where the walk stops).
    void handlePastilleFromItemTitle(const QString& title, bool value);
    // Empties the menu and the selection (at logout); the indexes keep their values.
    void cleanUp();

Q_SIGNALS:
    void changed();

private:
    std::vector<CustomMenuItemPtr> _menuItems;
    CustomMenuItemPtr _selectedItem;
    int _parentIndex = 0;
    int _childIndex = 0;
};

} // namespace calvoro

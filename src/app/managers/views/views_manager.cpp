/*
 * Keeps the menu tree and one selection, held both as a pointer with two indexes and as flags on
 * the shared entries. Selecting clears flags in a first pass and finds the item's position in a
 * second. Every change to the menu, the selection or the badges ends in changed(), sent once the
 * state is complete.
 */
#include "app/managers/views/views_manager.h"

#include <algorithm>

namespace calvoro {
namespace {

// Compares pointers, so two entries with equal titles stay distinct.
int indexIn(const std::vector<CustomMenuItemPtr>& list, const CustomMenuItemPtr& item) {
    const auto found = std::find(list.begin(), list.end(), item);
    return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

} // namespace

void ViewsManager::setMenuItemsList(std::vector<CustomMenuItemPtr> items) {
    _menuItems = std::move(items);
    // An empty list leaves the earlier selection in place.
    if (!_menuItems.empty()) _selectedItem = _menuItems.front();
    Q_EMIT changed();
}

void ViewsManager::selectMenuItem(const CustomMenuItemPtr& item) {
    _selectedItem = item;
    const bool isChild = item && !item->parent.expired();
    for (const CustomMenuItemPtr& top : _menuItems) {
        // A child's flag is cleared only when one of its siblings is selected.
        if (isChild && indexIn(top->children, item) >= 0) {
            for (const CustomMenuItemPtr& child : top->children) {
                if (child != item) child->isSelected = false;
            }
        }
        top->isSelected = false;
    }
    // A null item skips this pass: the top flags are already cleared and the indexes stay. In the
    // home menu, Recent gives parent 0 and child 1; Contacts then gives 1 and -1, while Recent
    // keeps its own flag.
    for (std::size_t i = 0; i < _menuItems.size() && item; ++i) {
        const CustomMenuItemPtr& top = _menuItems[i];
        if (top == item) {
            top->isSelected = true;
            _parentIndex = static_cast<int>(i);
            _childIndex = -1;
            break;
        }
        const int child = indexIn(top->children, item);
        if (child >= 0) {
            item->isSelected = true;
            top->isSelected = true;
            _parentIndex = static_cast<int>(i);
            _childIndex = child;
            break;
        }
    }
    Q_EMIT changed();
}

void ViewsManager::handlePastilleFromItemTitle(const QString& title, bool value) {
    for (const CustomMenuItemPtr& top : _menuItems) {
        // Children are searched before the entry's own title, so a match on both badges both
        // before the walk stops.
        const auto child = std::find_if(top->children.begin(), top->children.end(),
                                        [&](const CustomMenuItemPtr& c) { return c->title == title; });
        if (child != top->children.end()) (*child)->pastille = value;
        if (top->title == title) {
            top->pastille = value;
            break;
        }
    }
    Q_EMIT changed();
}

void ViewsManager::cleanUp() {
    _menuItems = {};
    _selectedItem.reset();
    Q_EMIT changed();
}

} // namespace calvoro

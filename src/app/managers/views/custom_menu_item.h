#pragma once

#include "app/theme/svg_icon.h"

#include <QString>

#include <memory>
#include <vector>

namespace calvoro {

class L10n;

// One entry of the home screen's navigation menu. Entries are shared: the menu, its
// selection and the screens hold the same records, and an entry is known by its identity.
struct CustomMenuItem {
    QString title; // the rail's tooltip; the badge checks find an entry by it
    SVGIcon icon = SVGIcon::phone;
    std::vector<std::shared_ptr<CustomMenuItem>> children; // an entry with children has no page
    std::weak_ptr<CustomMenuItem> parent;                  // empty for a top entry
    bool isSelected = false;
    bool pastille = false; // the red badge

    // An entry whose children get it as their parent.
    static std::shared_ptr<CustomMenuItem> create(SVGIcon icon, QString title,
                                                  std::vector<std::shared_ptr<CustomMenuItem>> children = {});
    // An entry with no title takes the one its icon stands for in the given texts; other
    // icons keep the empty title.
    static std::shared_ptr<CustomMenuItem> create(SVGIcon icon, const L10n& texts,
                                                  std::vector<std::shared_ptr<CustomMenuItem>> children = {});
};

using CustomMenuItemPtr = std::shared_ptr<CustomMenuItem>;

// The home screen's menu: Phone (Keyboard, Recent, Voice Messaging), Contacts, Account,
// with Phone and Keyboard marked selected. The titles come from the given texts; the home
// screen passes the French ones in every language, and the voicemail badge is found by
// the French title.
std::vector<CustomMenuItemPtr> buildHomeMenu(const L10n& texts);

} // namespace calvoro

/*
 * Builds the navigation menu as a tree in which parents own their children and children point back
 * to their parent. The overload taking texts only picks a title from the icon, then hands over to
 * the titled one, which does the linking. The home menu is made leaves first, since a parent takes
 * its finished children.
 */
#include "app/managers/views/custom_menu_item.h"

#include "app/i18n/l10n.h"

namespace calvoro {

CustomMenuItemPtr CustomMenuItem::create(SVGIcon icon, QString title,
                                         std::vector<CustomMenuItemPtr> children) {
    auto item = std::make_shared<CustomMenuItem>();
    item->icon = icon;
    item->title = std::move(title);
    item->children = std::move(children);
    // The link back is weak, so parent and child do not keep each other alive. No child may be
    // null, as each is dereferenced here.
    for (const CustomMenuItemPtr& child : item->children)
        child->parent = item;
    return item;
}

CustomMenuItemPtr CustomMenuItem::create(SVGIcon icon, const L10n& texts,
                                         std::vector<CustomMenuItemPtr> children) {
    QString title;
    switch (icon) {
    case SVGIcon::phone:
        title = texts.phone();
        break;
    case SVGIcon::contact_phonebook:
        title = texts.contacts();
        break;
    case SVGIcon::fastforward_clock:
        title = texts.recent();
        break;
    case SVGIcon::recording_tape_bubble_circle:
        title = texts.voiceMessaging();
        break;
    case SVGIcon::user_circle_single:
        title = texts.account();
        break;
    default:
        break;
    }
    return create(icon, std::move(title), std::move(children));
}

std::vector<CustomMenuItemPtr> buildHomeMenu(const L10n& texts) {
    // Keyboard shares its icon with Phone, so its title is given outright: the icon alone would
    // yield texts.phone().
    auto keyboard = CustomMenuItem::create(SVGIcon::phone, texts.keyboard());
    keyboard->isSelected = true;
    auto phone = CustomMenuItem::create(
        SVGIcon::phone, texts.phone(),
        {keyboard, CustomMenuItem::create(SVGIcon::fastforward_clock, texts.recent()),
         CustomMenuItem::create(SVGIcon::recording_tape_bubble_circle, texts.voiceMessaging())});
    phone->isSelected = true;
    return {phone, CustomMenuItem::create(SVGIcon::contact_phonebook, texts.contacts()),
            CustomMenuItem::create(SVGIcon::user_circle_single, texts.account())};
}

} // namespace calvoro

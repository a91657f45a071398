/*
 * Lets snack bars through while the window exists and either the mounted flag or a live router
 * vouches for the shell; without a router, the texts' locale comes from the system.
 */
#include "views/views_ui_bridge.h"

#include "app/i18n/l10n.h"
#include "views/kit/custom_snack_bar.h"
#include "views/shell/app_routes.h"

namespace calvoro {

void ViewsUiBridge::showSnackBar(const QString& text) {
    if (!isNavigatorMounted()) return;
    CustomSnackBar::show(_window, text);
}

bool ViewsUiBridge::isNavigatorMounted() const {
    return _window && (_mounted || AppRoutes::routerKey());
}

QLocale ViewsUiBridge::navigatorLocale() const {
    if (const AppRouter* router = AppRoutes::routerKey()) return router->locale();
    return resolveL10nLocale(QLocale::system());
}

} // namespace calvoro

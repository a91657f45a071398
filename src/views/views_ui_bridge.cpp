#include "views/views_ui_bridge.h"

#include "app/i18n/l10n.h"
#include "views/history/call_history_view_state.h"
#include "views/home/home_welcome_page.h"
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

HomeWelcomeView* ViewsUiBridge::homeWelcomeView() const {
    QWidget* home = AppRoutes::homeWelcomeView().data();
    if (auto* page = qobject_cast<HomeWelcomePage*>(home)) return &page->state();
    return dynamic_cast<HomeWelcomeView*>(home);
}

CallHistoryView* ViewsUiBridge::callHistoryView() const {
    return callHistoryKey.data();
}

} // namespace calvoro

#pragma once

#include "app/services/update/update_status.h"
#include "views/home/home_welcome_page.h"
#include "views/shell/shell_services.h"

#include <QUrl>

#include <optional>

class QWidget;

namespace calvoro {

class ScreenStateService;
class WindowHost;

// The program's shell: a MainApp over the registry's services in the window, with the
// update result and the start link of the start-up; `screenState` reports wake and
// unlock (none: no such reports).
QWidget* buildMainApp(WindowHost& window, const UpdateResult& update, const std::optional<QUrl>& startLink,
                      ScreenStateService* screenState = nullptr);

// The home the router builds at "/home": the registry's call layer and managers, the
// network watch, and the Account page from `profilePage` (none: the profile with its
// logout).
HomeFactory homeFactory(ProfilePageFactory profilePage = {});
// The profile page over home's services, its logout stopping the registry's call layer.
ProfilePageFactory profilePageFactory();

// The screens' pictures ask with the session and the REST client the registry holds
// at the time of each request (buildMainApp sets it up once; a test that builds home
// alone calls it itself).
void picturesFromTheRegistry();

} // namespace calvoro

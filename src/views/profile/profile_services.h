#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

namespace calvoro {

class SipUserProfileSession;
class ViewsManager;
struct ShellServices;

// What the profile page is built from. `shell` and `profile` outlive the shell; home
// hands in its menu and the stop of its SIP agent.
struct ProfileServices {
    // The session, storage, window, locale, the system's locale name, the maker's site.
    const ShellServices& shell;
    // The name and first name shown.
    SipUserProfileSession& profile;
    // Emptied at logout; none: no menu to empty.
    ViewsManager* views = nullptr;
    // Stops the SIP agent and completes once it has stopped; awaited first at logout.
    // None: no agent to stop.
    std::function<QCoro::Task<>()> stopSipAgent;
    // Goes to a location; none: a push on the shell's router.
    std::function<void(const QString&)> navigate;
    // Opens a page in the system's browser; none: QDesktopServices.
    std::function<bool(const QUrl&)> openUrl;
};

} // namespace calvoro

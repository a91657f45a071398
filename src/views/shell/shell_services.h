#pragma once

#include "platform/permissions/permission_platform.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace calvoro {

class ContactsManager;
class DevicesManager;
class EncryptionService;
class ScreenStateService;
class SecureStorageManager;
class ShellCallLayer;
class TimerService;
class UpdateStatus;
class UserSession;
class WindowHost;
struct ShellServices;

// Builds the home screen's widget; the shell keeps it while the session keeps a token.
using HomeFactory = std::function<QWidget*(const ShellServices& services, QWidget* parent)>;

// What the shell and its screens are built from. Every reference outlives the shell.
struct ShellServices {
    WindowHost& window;
    TimerService& timers;
    SecureStorageManager& storage;
    UserSession& session;
    ShellCallLayer& callLayer;
    EncryptionService& encryption;
    // The provisioning server's base and the maker's web site (deployment settings).
    QUrl provisioningUrl;
    QUrl websiteUrl;
    // The locale the texts are shown in (French, English or German).
    QLocale locale;
    // The platform's locale name as it gives it ("fr_FR", "en-US"): the legal links'
    // language.
    QString systemLocaleName;
    // Wake and unlock restart the SIP service; none: no such reports.
    ScreenStateService* screenState = nullptr;
    // A started update that failed clears the update flag; none: it never changes.
    UpdateStatus* updateStatus = nullptr;
    // The rights screen's permissions and the platform that answers for them.
    PermissionPlatform* permissions = nullptr;
    QList<Permission> permissionList;
    // Reloads the audio devices once the microphone is granted; none: nothing to reload.
    std::function<void()> reloadAudioDevices;
    // The directory the contact searches look in; none: no results.
    ContactsManager* contacts = nullptr;
    // The audio devices the devices settings choose from; none: empty lists.
    DevicesManager* devices = nullptr;
    // The preferences the theme reads; empty: the user's own file.
    QString preferencesFile;
    // None: the placeholder home page.
    HomeFactory homeFactory;
    // The link the program was started with ("--tel="): the router's first location
    // reads it, and the first home takes it (untakenStartLink then holds none).
    std::optional<QUrl> startLink;
    std::shared_ptr<std::optional<QUrl>> untakenStartLink;
};

} // namespace calvoro

/*
 * Shows the permissions that calls need and lets the user grant them one by one. The controller
 * asks the platform for the status of each listed permission, keeps the answers and emits
 * changed(); the view then rebuilds its rows from them. A switch turned on goes back to the
 * controller as a request, followed by a new read. Platform calls are coroutines that may finish
 * after the screen is gone, so the controller checks a QPointer to itself before it touches its
 * members again.
 */
#include "views/rights/rights_view.h"

#include "app/i18n/l10n.h"
#include "base/log.h"
#include "views/kit/dialog_card.h"
#include "views/kit/keyboard_reach.h"
#include "views/kit/kit_styles.h"
#include "views/kit/kit_theme.h"
#include "views/shell/app_routes.h"
#include "views/shell/shell_services.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace calvoro {
namespace {

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// a permission is added. A new one also needs a case in isGranted() and a flag set in
// initPermissions().
QString permissionTitle(const L10n& t, Permission permission) {
    switch (permission) {
    case Permission::microphone:
        return t.microphone();
    case Permission::camera:
        return t.camera();
    }
    return {};
}

// Every other status, a permanent denial included, counts as not granted.
bool grantedStatus(PermissionStatus status) {
    return status == PermissionStatus::granted;
}

// A task nobody awaits: its error is logged, never thrown into the event loop.
QCoro::Task<> runLogged(QCoro::Task<> task) {
    // The task is a by-value parameter, so this coroutine's frame owns it until it ends. QCoro
    // starts a coroutine at once and lets it run on when its Task object goes, which is why
    // callers can drop the result in a local variable.
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        Log::warning(logcat::ui(), QStringLiteral("permissions: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace

// --- RightsViewController --------------------------------------------------------------

RightsViewController::RightsViewController(RightsView& view, PermissionPlatform* platform,
                                           QList<Permission> permissions)
    : QObject(&view), _view(view), _platform(platform), _listed_permissions(std::move(permissions)) {}

void RightsViewController::initState() {
    // Under a plain QCoreApplication the cast gives null, and the list is then not read again on
    // activation.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this,
                &RightsViewController::didChangeAppLifecycleState);
    QCoro::Task<> reading = runLogged(initPermissions());
}

void RightsViewController::didChangeAppLifecycleState(Qt::ApplicationState state) {
    // The user may come back from the system's settings.
    if (state == Qt::ApplicationActive) QCoro::Task<> reading = runLogged(initPermissions());
}

// Answers from the flags of the latest read. A permission that is not listed stays false, because
// initPermissions() does not ask for it.
bool RightsViewController::isGranted(Permission permission) const {
    switch (permission) {
    case Permission::microphone:
        return _microphone;
    case Permission::camera:
        return _camera;
    }
    return false;
}

// Asks for one status at a time and publishes the list and the counts together at the end. Until
// then permissions(), granted() and listed() keep the values of the read before, so the first read
// shows no rows while it runs, and a later one updates the switches as answers come. With the
// microphone granted and the camera denied it ends at granted 1, listed 2, and Next stays hidden.
QCoro::Task<> RightsViewController::initPermissions() {
    QPointer<RightsViewController> self(this);
    const QList<Permission> list = _listed_permissions;
    int granted = 0;
    for (Permission permission : list) {
        // With no platform nothing is asked: the rows still appear, all off, and the granted count
        // is 0.
        if (!_platform) break;
        auto asked = _platform->status(permission);
        const bool yes = grantedStatus(co_await std::move(asked));
        // The view, and this controller with it, may have been destroyed during the wait; no
        // member may be touched then.
        if (!self) co_return;
        if (permission == Permission::microphone) _microphone = yes;
        if (permission == Permission::camera) _camera = yes;
        if (yes) ++granted;
        Q_EMIT changed();
    }
    _permissions = list;
    _granted = granted;
    _listed = static_cast<int>(list.size());
    ++_reads;
    Q_EMIT changed();
}

// Asks the platform, acts on the answer, then reads all statuses again. That read matters after a
// refusal too: the click has already turned the switch on, and the rebuild puts it back to off.
QCoro::Task<> RightsViewController::request(Permission permission) {
    if (!_platform) co_return;
    QPointer<RightsViewController> self(this);
    auto asked = _platform->request(permission);
    const PermissionStatus answer = co_await std::move(asked);
    if (!self) co_return;
    if (answer == PermissionStatus::permanentlyDenied) _view.showAppSettings();
    if (answer == PermissionStatus::granted && permission == Permission::microphone &&
        _view.services().reloadAudioDevices)
        _view.services().reloadAudioDevices();
    auto again = initPermissions();
    co_await std::move(again);
}

// Nothing is read here once the settings are open: when the user comes back, the application turns
// active and didChangeAppLifecycleState() reads the list.
QCoro::Task<> RightsViewController::openAppSettings() {
    if (!_platform) co_return;
    auto opened = _platform->openAppSettings();
    co_await std::move(opened);
}

// --- RightsView ---------------------------------------------------------------------------

RightsView::RightsView(const ShellServices& services, QWidget* parent)
    : ScreenPage(services, CustomActionBarWindow::Options{.onClose = hideWindowToTrayOnClose()}, parent) {
    setObjectName(QStringLiteral("rightsView"));
    setProperty(AppRouter::kRefusesBack, true);
    const L10n& t = texts();
    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 8, 8, 16);
    _skip = new QPushButton(t.skip(), body());
    _skip->setObjectName(QStringLiteral("rightsSkip"));
    _skip->setFlat(true);
    _skip->setCursor(Qt::PointingHandCursor);
    _skip->setFont(themeFont(TextRole::bodyStrong));
    kit_styles::textButton().applyTo(*_skip);
    makeKeyboardReachable(_skip, FocusMark::Own);
    layout->addWidget(_skip, 0, Qt::AlignRight | Qt::AlignTop);
    layout->addStretch(1);
    auto* heading = new QLabel(t.authorizeFollowingPermissionsToCall(), body());
    heading->setObjectName(QStringLiteral("rightsHeading"));
    heading->setFont(themeFont(TextRole::heading));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    heading->setContentsMargins(16, 0, 8, 0);
    layout->addWidget(heading);
    layout->addSpacing(16);
    _rows = new QWidget(body());
    _rowsLayout = new QVBoxLayout(_rows);
    _rowsLayout->setContentsMargins(50, 0, 42, 0);
    layout->addWidget(_rows);
    layout->addSpacing(16);
    _next = primaryButton(t.next(), body());
    _next->setObjectName(QStringLiteral("rightsNext"));
    layout->addWidget(_next, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Skip and Next do the same thing: both leave the page, whatever was granted.
    connect(_skip, &QPushButton::clicked, this, &RightsView::_leave);
    connect(_next, &QPushButton::clicked, this, &RightsView::_leave);

    // The controller is a child of this view, so it does not outlive it. It must exist before
    // _rebuild(), which reads it, and changed() is connected before initState(), whose first read
    // may signal at once.
    _controller = new RightsViewController(*this, services.permissions, services.permissionList);
    connect(_controller, &RightsViewController::changed, this, &RightsView::_rebuild);
    _rebuild();
    _controller->initState();
}

void RightsView::_leave() {
    if (AppRouter* r = router()) r->pop();
}

// The switches share one object name, so the permission stored as a property tells them apart.
// Rows taken out by _rebuild() lose their parent at once and are not found here, even before they
// are deleted.
QCheckBox* RightsView::switchOf(Permission permission) const {
    for (QCheckBox* box : _rows->findChildren<QCheckBox*>())
        if (box->property("permission").toInt() == static_cast<int>(permission)) return box;
    return nullptr;
}

void RightsView::_rebuild() {
    const RightsViewController& c = *_controller;
    // Next shows once granted reaches listed: 1 of 2 hides it, 2 of 2 shows it, and an empty list,
    // 0 of 0, shows it too.
    _next->setVisible(c.granted() >= c.listed());
    // Later, not now: the switch whose press led here may still be in its signal.
    while (QLayoutItem* item = _rowsLayout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting that does not delete the widget
        // inside, so the two are disposed of separately.
        delete item;
    }
    for (Permission permission : c.permissions()) {
        auto* row = new QWidget(_rows);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        auto* name = new QLabel(permissionTitle(texts(), permission), row);
        name->setFont(themeFont(TextRole::label));
        line->addWidget(name, 1);
        auto* toggle = new QCheckBox(row);
        toggle->setProperty("class", QStringLiteral("switch"));
        toggle->setProperty("permission", static_cast<int>(permission));
        const bool granted = c.isGranted(permission);
        toggle->setChecked(granted);
        // A granted permission cannot be switched off here.
        toggle->setEnabled(!granted);
        toggle->setCursor(Qt::PointingHandCursor);
        toggle->setObjectName(QStringLiteral("rightsSwitch"));
        toggle->setAccessibleName(permissionTitle(texts(), permission));
        makeKeyboardReachable(toggle);
        line->addWidget(toggle);
        connect(toggle, &QCheckBox::clicked, this, [this, permission](bool on) {
            // A second click while the request is still waiting can turn the switch off again;
            // there is nothing to ask for then.
            if (!on) return;
            QCoro::Task<> asking = runLogged(_controller->request(permission));
        });
        _rowsLayout->addWidget(row);
    }
}

void RightsView::showAppSettings() {
    if (_dialog.isOpen()) return;
    const L10n& t = texts();
    // The buttons hold a guarded pointer because the dialog lies on the window's overlay and may
    // call back after the view is gone.
    QPointer<RightsView> self(this);
    DialogCardContent content;
    content.objectName = QStringLiteral("rightsSettingsDialog");
    content.title = t.requiredPermission();
    content.text = t.weNeedThisAuthorizationForTheAppToWorkProperly() + QLatin1Char(' ') +
                   t.youMayNotReceivePhoneCallsIfYouDontEnableThisAuthorization();
    content.buttons.push_back({t.cancel(), QStringLiteral("rightsDialogCancel"), [self] {
                                   if (self) self->_dialog.close();
                               }});
    content.buttons.push_back({t.openAppSettings(), QStringLiteral("rightsDialogOpenSettings"), [self] {
                                   if (!self) return;
                                   self->_dialog.close();
                                   QCoro::Task<> opening = runLogged(self->_controller->openAppSettings());
                               }});
    // The texts are long: a card wider than the standard one.
    DialogCardStyle style = DialogCardStyle::standard();
    style.width = 400;
    _dialog = openDialog(*this, std::move(content), style);
}

} // namespace calvoro

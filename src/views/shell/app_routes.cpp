/*
 * Decides which page is shown and keeps the pages as a stack with the top one visible. AppRoutes
 * holds the rules: which locations exist, and where one leads given the session token and the
 * update flag. AppRouter applies them: go() rebuilds the stack from a path, push() lays one page
 * on top and pop() takes one off. Each change ends in _show(), which hides the other pages and
 * animates from a picture of the old one, so that picture must be grabbed before the old page is
 * hidden or deleted.
 */
#include "views/shell/app_routes.h"

#include "app/models/session/user_session.h"
#include "app/theme/responsive_utils.h"
#include "base/log.h"
#include "views/login/main_login_view.h"
#include "views/rights/rights_view.h"
#include "views/settings/call_settings_view.h"
#include "views/settings/devices_settings_view.h"
#include "views/settings/settings_view.h"
#include "views/shell/home_placeholder.h"
#include "views/shell/not_found_page.h"
#include "views/update/updating_welcome_view.h"
#include "views/welcome/unlogged_home_welcome_view.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QVariantAnimation>

namespace calvoro {
namespace {

const QString kRoot = QStringLiteral("/");
const QString kUnlogged = QStringLiteral("/unlogged_menu");
const QString kLogin = QStringLiteral("/unlogged_menu/login");
const QString kHome = QStringLiteral("/home");
const QString kRights = QStringLiteral("/home/rights");
const QString kSettings = QStringLiteral("/home/settings");
const QString kCallSettings = QStringLiteral("/home/settings/call_settings");
const QString kDevicesSettings = QStringLiteral("/home/settings/devices_settings");
const QString kUpdate = QStringLiteral("/update");

// The location without its query, fragment and trailing "/".
QString normalised(const QString& location) {
    // "/home/settings/?a=1#b" becomes "/home/settings"; the size test below keeps a lone "/" from
    // becoming empty.
    QString path = QUrl(location).path();
    if (path.isEmpty()) path = kRoot;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The added slash keeps "/homepage" from counting as part of "/home".
bool within(const QString& location, const QString& route) {
    return location == route || location.startsWith(route + QLatin1Char('/'));
}

} // namespace

// Set by the AppRouter constructor, so the latest router wins; it reads null once that router is
// destroyed.
QPointer<AppRouter>& AppRoutes::routerKey() {
    static QPointer<AppRouter> key;
    return key;
}

AppRouter* AppRoutes::routeConfig(const ShellServices& services, std::function<bool()> updating,
                                  std::function<void()> clearUpdateFlag, const std::optional<QUrl>& startLink,
                                  std::function<void(bool)> performMobileUpdate, QWidget* parent) {
    // updating is copied, not moved, because it is called again below. It must hold a function
    // here, as calling an empty std::function throws.
    auto* router =
        new AppRouter(services, updating, std::move(clearUpdateFlag), std::move(performMobileUpdate), parent);
    router->go(initialLocation(services.session.token().has_value(), updating(), startLink));
    return router;
}

// A tel: link leads straight home only with a token and no update; otherwise the root is returned
// and redirected() picks the page.
QString AppRoutes::initialLocation(bool hasToken, bool updating, const std::optional<QUrl>& startLink) {
    const bool telLink = startLink && startLink->scheme() == QLatin1String("tel");
    return telLink && hasToken && !updating ? kHome : kRoot;
}

bool AppRoutes::isKnown(const QString& location) {
    static const QStringList known = {kRoot,     kUnlogged,     kLogin,           kHome,  kRights,
                                      kSettings, kCallSettings, kDevicesSettings, kUpdate};
    return known.contains(location);
}

// Applies the rules until one leaves the location as it is. Without a token "/home/settings" goes
// to "/unlogged_menu", which then stays. The hop limit ends rules that would send a location round
// in a circle, and the result is then nullopt.
std::optional<QString> AppRoutes::redirected(const QString& start, bool hasToken, bool updating) {
    QString location = normalised(start);
    for (int hops = 0; hops <= kMaxRedirects; ++hops) {
        QString next = location;
        // The update comes before the token, but it is asked only at the root: a direct "/home" is
        // not held back by it.
        if (location == kRoot)
            next = updating ? kUpdate : hasToken ? kHome : kUnlogged;
        else if (within(location, kUnlogged) && hasToken)
            next = kHome;
        else if (within(location, kHome) && !hasToken)
            next = kUnlogged;
        if (next == location) return location;
        location = next;
    }
    return std::nullopt;
}

QString AppRoutes::pageName(const QString& location) {
    if (location == kHome || location == kUpdate) return location;
    if (within(location, kHome)) return QLatin1Char('/') + location.section(QLatin1Char('/'), -1);
    return {};
}

// --- AppRouter -------------------------------------------------------------------------

AppRouter::AppRouter(const ShellServices& services, std::function<bool()> updating,
                     std::function<void()> clearUpdateFlag, std::function<void(bool)> performMobileUpdate,
                     QWidget* parent)
    : QWidget(parent), _services(services), _updating(std::move(updating)),
      _clearUpdateFlag(std::move(clearUpdateFlag)), _performMobileUpdate(std::move(performMobileUpdate)) {
    setObjectName(QStringLiteral("appRouter"));
    setLocale(services.locale);
    setFocusPolicy(Qt::StrongFocus);
    AppRoutes::routerKey() = this;
}

AppRouter::~AppRouter() {
    // Done while the page list and the pointers still exist; QWidget's destructor deletes the
    // child widgets only after these members are gone.
    finishTransition();
}

QString AppRouter::_resolve(const QString& location) const {
    const std::optional<QString> target =
        AppRoutes::redirected(location, _services.session.token().has_value(), _updating && _updating());
    // A location that keeps redirecting is shown as not found, and nothing follows.
    return target.value_or(normalised(location));
}

// A known path gives one page per level: "/home/settings/call_settings" gives "/home",
// "/home/settings" and the full path. An unknown one stands alone, since its parents need not
// exist.
QStringList AppRouter::_chain(const QString& location) {
    if (!AppRoutes::isKnown(location)) return {location};
    QStringList chain;
    QString path;
    for (const QString& part : location.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        chain.append(path);
    }
    return chain;
}

// The page comes back hidden and sized to the router; _show() makes it visible if it ends up on
// top. Pages below the top are built too, so pop() can uncover them at once.
QWidget* AppRouter::_build(const QString& location) {
    QWidget* page = nullptr;
    if (location == kUnlogged)
        page = new UnloggedHomeWelcomeView(_services, this);
    else if (location == kLogin)
        page = new MainLoginView(_services, this);
    else if (location == kHome)
        page = _services.homeFactory ? _services.homeFactory(_services, this)
                                     : new HomePlaceholder(_services, kHome, this);
    else if (location == kRights)
        page = new RightsView(_services, this);
    else if (location == kSettings)
        page = new SettingsView(_services, this);
    else if (location == kCallSettings)
        page = new CallSettingsView(_services, this);
    else if (location == kDevicesSettings)
        page = new DevicesSettingsView(_services, this);
    else if (location == kUpdate)
        page = new UpdatingWelcomeView(
            _services, UpdateResult{_updating && _updating(), std::nullopt, _updating && _updating()},
            _performMobileUpdate, _clearUpdateFlag, this);
    else
        page = new NotFoundPage(_services, location, this);
    Log::debug(
        logcat::ui(),
        QStringLiteral("router at %1 builds the page %2").arg(location, AppRoutes::pageName(location)));
    page->setGeometry(rect());
    page->hide();
    return page;
}

void AppRouter::go(const QString& location) {
    const QStringList chain = _chain(_resolve(location));
    // The loop below may delete this page; the guarded pointer then turns null, and _show() still
    // sees that the top page changed.
    const QPointer<QWidget> previous(currentPage());
    std::size_t kept = 0;
    // Keeps the pages that the old and new stacks share from the bottom: from "/home/settings" to
    // "/home/rights" only "/home" stays. A page whose widget is gone ends the match and is built
    // again, with those above it.
    while (kept < _pages.size() && kept < static_cast<std::size_t>(chain.size()) &&
           _pages[kept].location == chain[static_cast<int>(kept)] && _pages[kept].widget)
        ++kept;
    // Taken before the deletion below, and only while the router is visible; a null picture makes
    // _show() skip the transition.
    const QPixmap shot = previous && isVisible() ? previous->grab() : QPixmap();
    for (std::size_t i = kept; i < _pages.size(); ++i)
        delete _pages[i].widget.data();
    _pages.resize(kept);
    const bool backwards = kept == static_cast<std::size_t>(chain.size()); // down the same stack
    for (int i = static_cast<int>(kept); i < chain.size(); ++i)
        _pages.push_back(Page{chain[i], AppRoutes::pageName(chain[i]), _build(chain[i])});
    _show(previous.data(), shot, backwards);
}

// Adds a single page whatever the path: "/home/settings/call_settings" pushed on "/home" gives two
// pages, where go() would give three. An unknown location is laid on top as a not-found page.
void AppRouter::push(const QString& location) {
    const QString target = _resolve(location);
    // A top-level location has nothing to lie on: it replaces the stack.
    if (_pages.empty() || (AppRoutes::isKnown(target) && _chain(target).size() <= 1)) {
        go(target);
        return;
    }
    const QPointer<QWidget> previous(currentPage());
    const QPixmap shot = previous && isVisible() ? previous->grab() : QPixmap();
    _pages.push_back(Page{target, AppRoutes::pageName(target), _build(target)});
    _show(previous.data(), shot, false);
}

void AppRouter::pop() {
    // The bottom page stays, so going back never empties the stack.
    if (_pages.size() <= 1) return;
    const QPointer<QWidget> previous(currentPage());
    const QPixmap shot = previous && isVisible() ? previous->grab() : QPixmap();
    _drop(_pages.back().widget);
    _pages.pop_back();
    _show(previous.data(), shot, true);
}

// A page leaves later, not now: the press that led here may still be in its signal.
void AppRouter::_drop(QWidget* page) {
    if (!page) return;
    page->hide();
    page->deleteLater();
}

void AppRouter::back() {
    QWidget* top = currentPage();
    // Only this path honours the property; pop() removes the page without asking.
    if (top && top->property(kRefusesBack).toBool()) return;
    pop();
}

QString AppRouter::location() const {
    return _pages.empty() ? QString() : _pages.back().location;
}

QStringList AppRouter::stack() const {
    QStringList out;
    for (const Page& page : _pages)
        out.append(page.location);
    return out;
}

QWidget* AppRouter::currentPage() const {
    return _pages.empty() ? nullptr : _pages.back().widget.data();
}

QString AppRouter::currentPageName() const {
    return _pages.empty() ? QString() : _pages.back().name;
}

bool AppRouter::isTransitioning() const {
    return _animation && _animation->state() == QAbstractAnimation::Running;
}

// Brings the pages to rest at once. The end of an animation, a resize, the destructor and each
// _show() call this, so it also has to work when nothing is running.
void AppRouter::finishTransition() {
    if (_animation) {
        // stop() does not emit finished, so this does not call itself again.
        _animation->stop();
        // Never deleted inside its own signal.
        _animation->deleteLater();
        _animation = nullptr;
    }
    delete _shot.data();
    if (_faded) _faded->setGraphicsEffect(nullptr);
    // Undoes the offsets a slide left behind and fits the pages to the router's present size.
    for (const Page& page : _pages)
        if (page.widget) page.widget->setGeometry(rect());
}

// Shows the top page. `previousTop` was the top page before (maybe gone by now; the
// same page means no transition); `previousShot` is its picture, which the transition
// moves or fades while the new top page comes in.
void AppRouter::_show(QWidget* previousTop, const QPixmap& previousShot, bool backwards) {
    finishTransition();
    QWidget* top = currentPage();
    if (!top) return;
    for (const Page& page : _pages)
        if (page.widget && page.widget != top) page.widget->hide();
    top->setGeometry(rect());
    top->show();
    top->raise();
    if (QWidget* focus = top->focusWidget(); !focus) top->setFocus();
    Log::debug(logcat::ui(), QStringLiteral("router shows %1").arg(location()));
    if (previousShot.isNull() || previousTop == top) {
        _lastTransition = Transition::none;
        return;
    }
    const bool slide = ResponsiveUtils::isMobile(width());
    _lastTransition = slide ? Transition::slide : Transition::fade;
    auto* shot = new QLabel(this);
    shot->setObjectName(QStringLiteral("routerTransitionShot"));
    shot->setPixmap(previousShot);
    shot->setGeometry(rect());
    shot->show();
    if (backwards)
        shot->raise(); // the page that leaves lies over the one it uncovers
    else
        top->raise();
    _shot = shot;
    QGraphicsOpacityEffect* fade = nullptr;
    if (!slide) {
        fade = new QGraphicsOpacityEffect;
        fade->setOpacity(backwards ? 1.0 : 0.0);
        // The fade acts on whatever lies on top: going back the old picture fades out, going
        // forward the new page fades in.
        _faded = backwards ? static_cast<QWidget*>(shot) : top;
        _faded->setGraphicsEffect(fade);
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(AppRoutes::kTransitionMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QWidget> incoming(top);
    QPointer<QLabel> outgoing(shot);
    const int w = width();
    // At width 400 and t = 0.5 going forward, the new page is at 200 and the old picture at -67:
    // the one underneath travels only a third as far. Going back swaps the roles, with the picture
    // leaving to 400 while the page comes in from -133.
    connect(animation, &QVariantAnimation::valueChanged, this, [=](const QVariant& value) {
        const qreal t = value.toReal();
        if (!incoming || !outgoing) return;
        if (fade) {
            fade->setOpacity(backwards ? 1.0 - t : t);
        } else if (backwards) {
            outgoing->move(qRound(w * t), 0);
            incoming->move(qRound(-w / 3.0 * (1.0 - t)), 0);
        } else {
            incoming->move(qRound(w * (1.0 - t)), 0);
            outgoing->move(qRound(-w / 3.0 * t), 0);
        }
    });
    connect(animation, &QVariantAnimation::finished, this, [this] { finishTransition(); });
    _animation = animation;
    animation->start();
}

// The pages are placed by hand, not by a layout, so finishTransition() is what gives them the new
// size; a running transition ends early.
void AppRouter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    finishTransition();
}

void AppRouter::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Back) {
        back();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace calvoro

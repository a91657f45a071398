#pragma once

#include "app/services/update/update_status.h"
#include "views/shell/shell_services.h"

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVariantAnimation;

namespace calvoro {

class AppRouter;

// The application's screen router: the locations, their redirects and the initial
// location, and the process-wide key through which services reach the shown
// navigator.
class AppRoutes {
public:
    AppRoutes() = delete;

    static constexpr int kTransitionMs = 300;
    // A location that keeps redirecting this often shows the not-found page instead.
    static constexpr int kMaxRedirects = 8;

    // The shown router; null while none is mounted.
    static QPointer<AppRouter>& routerKey();

    // A router over the session and the update flag (read at each navigation), at
    // its initial location. The two callbacks are only handed on to the update screen.
    static AppRouter* routeConfig(const ShellServices& services, std::function<bool()> updating,
                                  std::function<void()> clearUpdateFlag, const std::optional<QUrl>& startLink,
                                  std::function<void(bool)> performMobileUpdate, QWidget* parent = nullptr);

    // "/home" for a "tel:" start link with a token and no update; else "/".
    static QString initialLocation(bool hasToken, bool updating, const std::optional<QUrl>& startLink);
    // Where a location leads once every redirect has applied; none when it keeps
    // redirecting.
    static std::optional<QString> redirected(const QString& location, bool hasToken, bool updating);
    // The page name a location's page carries (empty for none).
    static QString pageName(const QString& location);
    // Whether a route serves the location.
    static bool isKnown(const QString& location);
};

// A stack of pages in the window, one per location from the route's top ancestor to
// the location itself; only the top one is shown. Every change of the top page runs a
// 300 ms transition: a horizontal slide in a window below 905 wide, else a fade.
class AppRouter final : public QWidget {
    Q_OBJECT
public:
    enum class Transition { none, slide, fade };

    AppRouter(const ShellServices& services, std::function<bool()> updating,
              std::function<void()> clearUpdateFlag, std::function<void(bool)> performMobileUpdate,
              QWidget* parent = nullptr);
    ~AppRouter() override;

    // Replaces the stack by the location's pages, keeping those already shown.
    void go(const QString& location);
    // Puts the location's own page on top of the stack.
    void push(const QString& location);
    // Drops the top page; the last one stays.
    void pop();
    // The back key: pops unless the top page refuses it.
    void back();

    QString location() const;
    QStringList stack() const;
    QWidget* currentPage() const;
    QString currentPageName() const;

    Transition lastTransition() const { return _lastTransition; }
    bool isTransitioning() const;
    // Ends a running transition at once.
    void finishTransition();

    // A page that sets this property true is not left by the back key.
    static constexpr const char* kRefusesBack = "calvoroRefusesBack";

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Page {
        QString location;
        QString name;
        QPointer<QWidget> widget;
    };

    QString _resolve(const QString& location) const;
    static QStringList _chain(const QString& location);
    QWidget* _build(const QString& location);
    static void _drop(QWidget* page);
    void _show(QWidget* previousTop, const QPixmap& previousShot, bool backwards);

    const ShellServices& _services;
    std::function<bool()> _updating;
    std::function<void()> _clearUpdateFlag;
    std::function<void(bool)> _performMobileUpdate;
    std::vector<Page> _pages;
    Transition _lastTransition = Transition::none;
    QPointer<QVariantAnimation> _animation;
    QPointer<QLabel> _shot;
    QPointer<QWidget> _faded;
};

} // namespace calvoro

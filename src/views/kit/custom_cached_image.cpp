/*
 * Shows a picture by its path, taken from a disk cache or fetched with the session's bearer token,
 * and a user icon when there is none. setPath starts load, which ends at once on a cached copy or
 * leaves a reply for finished; a failure goes to fail, which plans a later load or, after a 401 or
 * 404, leaves it to the session's next token. load begins with cancel, so at most one reply and
 * one timer are pending. The images share one network manager, and setCacheDirectory works only
 * before its first use.
 */
#include "views/kit/custom_cached_image.h"

#include "app/api/api_caller.h"
#include "app/api/api_context.h"
#include "app/models/session/user_session.h"
#include "base/log.h"
#include "views/kit/kit_theme.h"
#include "views/kit/overlay.h"

#include <QAbstractNetworkCache>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

#include <memory>

namespace calvoro {
namespace {

QString gCacheDirectory;
// Functions rather than objects, asked again at each use. Either may be unset, and load then sends
// an empty token or builds the request itself.
CustomCachedImage::Sources gSources;

UserSession* registeredSession() {
    return gSources.session ? gSources.session() : nullptr;
}

} // namespace

// Built on the first call and shared from then on. Its parent is qApp, so the application object
// must exist by then and the manager must not be used after it is gone.
QNetworkAccessManager& CustomCachedImage::network() {
    static QNetworkAccessManager* manager = [] {
        auto* m = new QNetworkAccessManager(qApp);
        auto* cache = new QNetworkDiskCache(m);
        const QString folder =
            !gCacheDirectory.isEmpty()
                ? gCacheDirectory
                : QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images");
        cache->setCacheDirectory(folder);
        cache->setMaximumCacheSize(64 * 1024 * 1024);
        m->setCache(cache);
        return m;
    }();
    return *manager;
}

void CustomCachedImage::setSources(Sources sources) {
    gSources = std::move(sources);
}

void CustomCachedImage::setCacheDirectory(const QString& directory) {
    gCacheDirectory = directory;
}

CustomCachedImage::CustomCachedImage(Options options, QWidget* parent)
    : QWidget(parent), _options(std::move(options)) {
    setFixedSize(sizeHint());
    // Half the shorter side, but at least 12: a 48 by 40 image gets 20, a 20 by 20 one gets 12.
    _spinner = new Spinner(this, qMax(12, qRound(qMin(_options.width, _options.height) / 2)));
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
    if (UserSession* session = registeredSession()) {
        _sessionWatch = connect(session, &UserSession::changed, this, [this] {
            // A refused image is asked again once the session holds another token.
            if (_status == Status::failed && _refusedToken && *_refusedToken != sessionToken()) {
                _refusedToken.reset();
                _failures = 0;
                load();
            }
        });
    }
    setPath(_options.path);
}

CustomCachedImage::~CustomCachedImage() {
    cancel();
}

QSize CustomCachedImage::sizeHint() const {
    return QSize(qCeil(_options.width), qCeil(_options.height));
}

void CustomCachedImage::setPath(const QString& path) {
    // The same path is left alone while its reply is pending or its image is held; a failed one is
    // asked again from a clean count.
    if (path == _currentPath && _status != Status::failed && (_reply || !_image.isNull())) return;
    _currentPath = path;
    _attempts = 0;
    _failures = 0;
    _refusedToken.reset();
    load();
}

void CustomCachedImage::cancel() {
    if (_retry != kNoTimer) {
        if (TimerService* timers = kitTimers()) timers->clearTimeout(_retry);
        _retry = kNoTimer;
    }
    if (_reply) {
        QNetworkReply* reply = _reply;
        // abort() can emit finished at once, so the pointer is cleared and the connection cut
        // first. finished() then does not run for this reply, which is why it is deleted here.
        _reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

// No session and no token both give an empty string, so after a refusal a first sign-in counts as
// another token.
QString CustomCachedImage::sessionToken() const {
    const UserSession* session = registeredSession();
    return session && session->token() ? session->token()->token : QString();
}

void CustomCachedImage::load() {
    cancel();
    _image = QImage();
    // No picture named: the placeholder, and no request to the exchange's root.
    if (_currentPath.isEmpty()) {
        setStatus(Status::failed);
        return;
    }
    setStatus(Status::loading);
    HttpRequest request;
    request.method = "GET";
    try {
        request.url = ApiCallerBase::getFinalPath(_currentPath);
    } catch (const std::exception& error) {
        Log::warning(logcat::ui(), QStringLiteral("image address unknown for ") + _currentPath);
        // Status 0 stands for no answer, and fail treats it like a passing error, with a retry.
        fail(0);
        return;
    }
    // The one header: the bearer, even when the session holds no token.
    request.headers = {
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + sessionToken().toUtf8()}};
    ApiContext* context = gSources.api ? gSources.api() : nullptr;
    QNetworkRequest networkRequest;
    if (context) {
        networkRequest = context->network().networkRequest(request);
    } else {
        networkRequest.setUrl(request.url);
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::ManualRedirectPolicy);
        for (const auto& [name, value] : request.headers)
            networkRequest.setRawHeader(name, value);
    }
    // The cache's copy first, whatever its age: photos change rarely. A reload after a
    // failure goes to the network (a failed answer is never stored).
    if (_failures == 0) {
        if (QAbstractNetworkCache* cache = network().cache()) {
            // data() hands over the device, so it is deleted here. A missing or unreadable copy
            // falls through to the network.
            std::unique_ptr<QIODevice> stored(cache->data(networkRequest.url()));
            QImage image;
            if (stored && image.loadFromData(stored->readAll())) {
                _image = image;
                _fromCache = true;
                setStatus(Status::loaded);
                return;
            }
        }
    }
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    ++_attempts;
    QNetworkReply* reply = network().get(networkRequest);
    _reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

void CustomCachedImage::finished(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply != _reply) return;
    _reply = nullptr;
    // A network error without an answer carries no status, which reads as 0. A 200 whose body is
    // no image also falls through to fail.
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    if (httpStatus == 200) {
        QImage image;
        if (image.loadFromData(reply->readAll())) {
            _image = image;
            _failures = 0;
            setStatus(Status::loaded);
            return;
        }
    }
    Log::info(logcat::ui(),
              QStringLiteral("image %1 not loaded: status %2").arg(_currentPath).arg(httpStatus));
    fail(httpStatus);
}

void CustomCachedImage::fail(int httpStatus) {
    ++_failures;
    setStatus(Status::failed);
    if (httpStatus == 401 || httpStatus == 404) {
        // Asking again with the same token gets the same answer.
        _refusedToken = sessionToken();
        return;
    }
    TimerService* timers = kitTimers();
    // _failures is at least 1 here. With a limit of 3, the first three failures plan a retry and
    // the fourth does not.
    if (!timers || _failures > kMaxRetries) return;
    // The wait doubles each time: a first delay of 500 would give 500, 1000, 2000.
    const int delay = kFirstRetryMs << (_failures - 1);
    QPointer<CustomCachedImage> self(this);
    _retry = timers->setTimeout(delay, [self] {
        if (!self) return;
        self->_retry = kNoTimer;
        // Nothing is asked for an element no longer on screen.
        if (!self->isVisible()) return;
        self->load();
    });
}

// Callers store _image before they report loaded, since paintEvent draws it in that state;
// listeners are told last.
void CustomCachedImage::setStatus(Status status) {
    _status = status;
    _spinner->setVisible(status == Status::loading);
    update();
    Q_EMIT statusChanged(status);
}

void CustomCachedImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, _options.width, _options.height);
    QPainterPath clip;
    const qreal radius = _options.borderRadius.value_or(0);
    clip.addRoundedRect(box, radius, radius);
    if (_status == Status::loading) return;
    if (_status == Status::loaded) {
        painter.setClipPath(clip);
        if (_options.backgroundColor) painter.fillPath(clip, *_options.backgroundColor);
        // Keeps the proportions: a 200 by 100 picture in a 40 by 40 box becomes 40 by 20 and
        // starts at y = 10, with the background in the bands above and below.
        const QSizeF fitted = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        painter.drawImage(target, _image);
        return;
    }
    // withBackground governs the placeholder alone; behind a loaded picture the colour is painted
    // whenever it is given.
    if (_options.withBackground && _options.backgroundColor)
        painter.fillPath(clip, *_options.backgroundColor);
    const QColor color = _options.iconColor.value_or(themeColor(applicationTheme().colorScheme.onSurface));
    const QPixmap icon = iconPixmap(SVGIcon::user, color, QSizeF(_options.iconWidth, _options.iconHeight));
    const QRectF target(box.center().x() - _options.iconWidth / 2, box.center().y() - _options.iconHeight / 2,
                        _options.iconWidth, _options.iconHeight);
    painter.drawPixmap(target, icon, QRectF(QPointF(0, 0), icon.size()));
}

} // namespace calvoro

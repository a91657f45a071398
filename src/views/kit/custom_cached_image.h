#pragma once

#include "base/timer_service.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace calvoro {

class ApiContext;
class Spinner;
class UserSession;

// An image the exchange serves below its REST base (a contact's photo), with the
// session's bearer as the one header, through a disk cache keyed by the address: a
// spinner while it loads, the image fitted whole into its box, the user icon when it
// fails. A failure is tried again a bounded number of times (2 s, then twice as long
// each time); a 401 or 404 is not tried again until the session's token changes.
// A new path is followed at once. No header or token is ever logged.
class CustomCachedImage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFirstRetryMs = 2000;
    static constexpr int kMaxRetries = 3;

    struct Options {
        QString path;
        qreal width = 40;
        qreal height = 40;
        qreal iconWidth = 24;
        qreal iconHeight = 24;
        std::optional<QColor> iconColor;
        std::optional<QColor> backgroundColor;
        std::optional<qreal> borderRadius;
        bool withBackground = false;
    };
    enum class Status { loading, loaded, failed };

    explicit CustomCachedImage(Options options, QWidget* parent = nullptr);
    ~CustomCachedImage() override;

    // Shows the image of another path (a reused row, another displayed call).
    void setPath(const QString& path);
    const QString& currentPath() const { return _currentPath; }
    Status status() const { return _status; }
    // Requests sent for the current path, and whether the last answer came from the cache.
    int attempts() const { return _attempts; }
    bool servedFromCache() const { return _fromCache; }
    const QImage& image() const { return _image; }

    // The images' own manager with its disk cache (in the user's cache folder, or the
    // given folder), shared by every element.
    static QNetworkAccessManager& network();
    static void setCacheDirectory(const QString& directory);
    // Where a picture's request gets its bearer and its client set-up (TLS, host map):
    // the signed-in session and the REST client's context of the moment. The shell
    // sets them; unset or none, a request goes without a bearer, as a plain one.
    struct Sources {
        std::function<UserSession*()> session;
        std::function<ApiContext*()> api;
    };
    static void setSources(Sources sources);

    QSize sizeHint() const override;

Q_SIGNALS:
    void statusChanged(calvoro::CustomCachedImage::Status status);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load();
    void finished(QNetworkReply* reply);
    void fail(int httpStatus);
    void setStatus(Status status);
    void cancel();
    QString sessionToken() const;

    Options _options;
    QString _currentPath;
    Status _status = Status::loading;
    QImage _image;
    QPointer<QNetworkReply> _reply;
    Spinner* _spinner = nullptr;
    TimerId _retry = kNoTimer;
    int _attempts = 0;
    int _failures = 0;
    bool _fromCache = false;
    // The token a 401 or 404 came with: nothing more is asked until it changes.
    std::optional<QString> _refusedToken;
    QMetaObject::Connection _sessionWatch;
};

} // namespace calvoro

#pragma once

#include "app/api/network_access.h"
#include "app/models/api_model.h"
#include "app/utils/json.h"
#include "base/errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <type_traits>

// The one REST client of the application. One APICaller describes one call of one
// route of the exchange ("https://" + the session's domain + "/api/v1" + route) or of
// an absolute address beginning "http". It adds the default headers with the bearer
// of the registered UserSession, refreshes an expired token once, turns every answer
// but 200 into a reported failure (one snack bar, the callbacks, an ApiError) and
// parses the JSON answer into T.
namespace calvoro {

// A failure status: the message is the caller's errorMessage (empty when none).
class ApiError : public StackErrorOf<std::runtime_error> {
public:
    explicit ApiError(const QString& message) : StackErrorOf(message) {}
};

// The token refresh was refused; the user has been signed out.
class TokenRefreshError : public StackErrorOf<std::runtime_error> {
public:
    explicit TokenRefreshError(const QString& message) : StackErrorOf(message) {}
};

// A method the client does not send.
class UnsupportedOperationError : public StackErrorOf<std::logic_error> {
public:
    explicit UnsupportedOperationError(const QString& message) : StackErrorOf(message) {}
};

using ErrorCallback = std::function<void(const std::optional<QString>&)>;

// The part of APICaller that does not depend on T.
class ApiCallerBase {
public:
    QString route;
    std::optional<QString> errorMessage;
    bool needsAuth = true;
    ErrorCallback errorCallback;

    // The URL of a route (queryParameters has no effect, as the exchange's clients
    // always put the query into the route). Throws NetworkError for a relative route
    // without a session domain.
    static QUrl getFinalPath(const QString& route, const QVariantMap& queryParameters = {});
    // Trades the session's refresh token for a new pair. One refresh runs at a time:
    // a call while one runs waits for that one and shares its outcome. A refused
    // refresh signs the user out and throws TokenRefreshError.
    static QCoro::Task<> refreshToken();
    // The company logo: GET "/custom/getLogo" with exactly `headers`. Only a 200 gives
    // bytes; a 401 is refreshed once and retried; any other outcome gives the stored
    // logo, or none.
    static QCoro::Task<std::optional<QByteArray>> downloadFile(HttpHeaders headers);

    // The default headers: AppToken, authorization (the bearer, or empty), content-type.
    HttpHeaders defaultHeaders() const;

protected:
    // The request with its refresh-and-resend on 401, and _processError; failures are
    // logged and rethrown. `caller` is copied into the coroutine, so the APICaller may
    // go before the task ends.
    static QCoro::Task<HttpResponse> send(ApiCallerBase caller, QByteArray method,
                                          std::optional<QByteArray> body, ErrorCallback callback = {},
                                          std::optional<HttpHeaders> headers = {});
    static QCoro::Task<HttpResponse> _sendRequest(ApiCallerBase caller, QByteArray method,
                                                  std::optional<QByteArray> body, ErrorCallback callback,
                                                  std::optional<HttpHeaders> headers, bool retry);
    void _processError(const HttpResponse& answer, const ErrorCallback& callback) const;
    // No answer came (refused, TLS, the time bound): told as a failure status is,
    // with the reason in the log at warning level.
    void _processNoAnswer(const QString& method, const NetworkError& error,
                          const ErrorCallback& callback) const;
    // The failure's snack bar and callbacks, shared by both kinds of failure.
    void _tellFailure(const std::optional<QString>& serverText, const ErrorCallback& callback) const;
    // The answer's bytes as strict UTF-8 JSON.
    static JsonReader _readObject(const QByteArray& body);
    static QList<JsonReader> _readList(const QByteArray& body);
};

template <class T> class APICaller : public ApiCallerBase {
public:
    using Reader = std::function<T(const JsonReader&)>;

    APICaller(QString route, std::optional<QString> errorMessage = std::nullopt, bool needsAuth = true,
              ErrorCallback errorCallback = {}) {
        this->route = std::move(route);
        this->errorMessage = std::move(errorMessage);
        this->needsAuth = needsAuth;
        this->errorCallback = std::move(errorCallback);
    }

    QCoro::Task<T> executeGet(Reader fromJson) const { return _get(*this, std::move(fromJson)); }
    QCoro::Task<QList<T>> executeGetList(Reader fromJson) const {
        return _getList(*this, std::move(fromJson));
    }
    // POST of the body's JSON; `callback` is told of a failure status with errorMessage.
    QCoro::Task<T> executePost(Reader fromJson, sip::Value body, ErrorCallback callback = {}) const {
        return _post(*this, std::move(fromJson), toJsonText(body), std::move(callback));
    }
    // DELETE with the body's JSON ("{}" for an empty map); the answer is not parsed.
    QCoro::Task<VoidAPI> executeDelete(sip::Value body) const { return _delete(*this, toJsonText(body)); }

    static T _parseItem(const Reader& fromJson, const QByteArray& body) {
        if constexpr (std::is_same_v<T, VoidAPI>) {
            return VoidAPI{};
        } else {
            if (body.isEmpty())
                throw JsonTypeError(QStringLiteral("an empty answer where a record was expected"));
            return fromJson(_readObject(body));
        }
    }
    static QList<T> _parseList(const Reader& fromJson, const QByteArray& body) {
        QList<T> out;
        for (const JsonReader& element : _readList(body))
            out.append(fromJson(element));
        return out;
    }

private:
    static QCoro::Task<T> _get(ApiCallerBase caller, Reader fromJson) {
        auto sent = send(std::move(caller), "GET", std::nullopt);
        const HttpResponse answer = co_await std::move(sent);
        co_return _parseItem(fromJson, answer.body);
    }
    static QCoro::Task<QList<T>> _getList(ApiCallerBase caller, Reader fromJson) {
        auto sent = send(std::move(caller), "GET", std::nullopt);
        const HttpResponse answer = co_await std::move(sent);
        co_return _parseList(fromJson, answer.body);
    }
    static QCoro::Task<T> _post(ApiCallerBase caller, Reader fromJson, QByteArray body,
                                ErrorCallback callback) {
        auto sent = send(std::move(caller), "POST", std::move(body), std::move(callback));
        const HttpResponse answer = co_await std::move(sent);
        co_return _parseItem(fromJson, answer.body);
    }
    static QCoro::Task<VoidAPI> _delete(ApiCallerBase caller, QByteArray body) {
        auto sent = send(std::move(caller), "DELETE", std::move(body));
        co_await std::move(sent);
        co_return VoidAPI{};
    }
};

} // namespace calvoro

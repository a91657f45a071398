/*
 * Sends requests to the exchange and carries the token refresh that a 401 sets off. A call runs
 * from send to _sendRequest, which builds the URL and headers, awaits the network and hands the
 * answer to _processError. On a 401 it goes through refreshToken and sends the request a second
 * time with the new bearer. Concurrent refreshes meet in ApiContext: refreshRunning marks one in
 * flight, refreshWaiting holds the suspended callers and refreshOutcome what they are told. No
 * lock guards these fields here, so the code counts on its coroutines running on one thread.
 */
#include "app/api/api_caller.h"

#include "app/api/api_context.h"
#include "app/i18n/l10n.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "app/ui_bridge.h"
#include "base/log.h"
#include "base/redact.h"

#include <coroutine>

namespace calvoro {

namespace {

const QString kApiBase = QStringLiteral("/api/v1");

UserSession* registeredSession() {
    return ServiceRegistry::instance().find<UserSession>();
}

// None covers both a missing session and a session without a token. The value is a copy, so it can
// be kept across an await and compared later.
std::optional<QString> sessionToken() {
    const UserSession* session = registeredSession();
    if (!session || !session->token()) return std::nullopt;
    return session->token()->token;
}

// Overwrites the first match in any letter case, so headers that already carry "Authorization" do
// not end up with two such entries.
void setAuthorization(HttpHeaders& headers, const QByteArray& value) {
    for (auto& [name, v] : headers) {
        if (name.compare("authorization", Qt::CaseInsensitive) == 0) {
            v = value;
            return;
        }
    }
    headers.append({"authorization", value});
}

// Waits for the refresh in flight and gives its outcome. It does not throw from
// await_resume: the waiter rethrows after the await.
struct RefreshAwaiter {
    ApiContext* context;
    // With no refresh running the caller does not suspend and reads the last stored outcome at
    // once.
    bool await_ready() const noexcept { return !context->refreshRunning; }
    void await_suspend(std::coroutine_handle<> waiting) { context->refreshWaiting.push_back(waiting); }
    std::exception_ptr await_resume() const noexcept { return context->refreshOutcome; }
};

// The task's exception, or none, as a value (a task cannot give an exception_ptr).
struct Outcome {
    std::exception_ptr error;
};

// Lets refreshToken reach finishRefresh after a failure too. If the exception went straight
// through, refreshRunning would stay true and the waiters would never be resumed.
QCoro::Task<Outcome> outcomeOf(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}

// Ends the refresh in flight and resumes its waiters with the outcome.
void finishRefresh(ApiContext& context, std::exception_ptr outcome) {
    // The flag and the outcome are set before anyone is resumed: a waiter reads the outcome as it
    // wakes, and one that needs another refresh must be able to start it instead of queueing
    // behind a finished one.
    context.refreshRunning = false;
    context.refreshOutcome = outcome;
    // resume() runs a waiter right inside the loop, and that waiter may queue again. Moving the
    // handles to a local list keeps such a push from invalidating the iteration.
    const std::vector<std::coroutine_handle<>> waiting = std::move(context.refreshWaiting);
    context.refreshWaiting.clear();
    for (std::coroutine_handle<> h : waiting)
        h.resume();
}

// Signs out: the session takes an empty one's token. Started and not awaited; the
// empty session lives in this frame until the write is done.
QCoro::Task<> signOut(UserSession& session, SecureStorageManager& storage) {
    const auto empty = std::make_unique<UserSession>(storage);
    auto wrote = session.setUserSession(*empty);
    co_await std::move(wrote);
}

// Posts the token pair to the exchange and stores the new pair on a 200. Another status starts the
// sign-out and throws. A NetworkError from the send passes through without signing the user out.
QCoro::Task<> doRefresh(ApiContext& context) {
    UserSession* session = registeredSession();
    if (!session || !session->token() || !session->token()->domainName ||
        session->token()->domainName->isEmpty())
        throw NetworkError(QStringLiteral("no exchange to refresh the token at"));
    // A reference into the session's own token, used just to build the request. It must not be
    // read after the await, when the session may have changed or gone.
    const AccountData& record = *session->token();
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("https://") + *record.domainName + kApiBase +
                       QStringLiteral("/public/refreshToken"));
    request.headers = {{"Content-Type", "application/json"}};
    request.body = JsonWriter()
                       .add(QStringLiteral("refresh_token"), std::optional<QString>(record.refreshToken))
                       .add(QStringLiteral("token"), std::optional<QString>(record.token))
                       .text();
    Log::debug(logcat::api(), QStringLiteral("POST /public/refreshToken"));
    auto sent = context.network().send(std::move(request));
    const HttpResponse answer = co_await std::move(sent);
    Log::debug(logcat::api(), QStringLiteral("POST /public/refreshToken: %1").arg(answer.status));
    // Looked up again because the session may have been unregistered while the request was out;
    // the earlier pointer could then dangle.
    session = registeredSession();
    if (!session) throw TokenRefreshError(QStringLiteral("the session is gone"));
    if (answer.status == 200) {
        const JsonReader json = JsonReader::fromText(answer.body);
        const QString token = json.text(QStringLiteral("token"));
        const QString refresh = json.text(QStringLiteral("refresh_token"));
        auto stored = session->setToken(token, refresh);
        co_await std::move(stored);
        co_return;
    }
    signOut(*session, context.storage());
    throw TokenRefreshError(QStringLiteral("Unable to refresh token, status code: %1, body: %2")
                                .arg(answer.status)
                                .arg(answer.decodedBody()));
}

// The text under "error" of a body that begins exactly {"error":" ; none otherwise.
std::optional<QString> serverErrorText(const QString& body) {
    // {"error":"Busy"} gives Busy, while { "error":"Busy"} with a space, or a body with another
    // key first, gives none.
    if (!body.startsWith(QLatin1String("{\"error\":\""))) return std::nullopt;
    try {
        return JsonReader::fromText(body.toUtf8()).text(QStringLiteral("error"));
    } catch (const JsonTypeError&) {
        return std::nullopt;
    }
}

} // namespace

ApiContext& ApiContext::get() {
    return ServiceRegistry::instance().get<ApiContext>();
}

QUrl ApiCallerBase::getFinalPath(const QString& route, const QVariantMap&) {
    // Other routes are appended directly to "/api/v1", so they need their own leading slash.
    if (route.startsWith(QLatin1String("http"))) {
        QString rest = route;
        rest.remove(QStringLiteral("https://"))
            .remove(QStringLiteral("www."))
            .remove(QStringLiteral("http://"));
        const QStringList pieces = rest.split(QLatin1Char('/'));
        QUrl url;
        url.setScheme(route.startsWith(QLatin1String("https")) ? QStringLiteral("https")
                                                               : QStringLiteral("http"));
        const QString authority = pieces.value(0);
        // In "host.test:8443" the colon is at 9 and the text from 10 on reads as 8443. Without a
        // colon, or when the text after it is no number, portOk stays false and the whole
        // authority becomes the host.
        const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
        bool portOk = false;
        const int port = colon > 0 ? authority.mid(colon + 1).toInt(&portOk) : -1;
        url.setHost(portOk ? authority.left(colon) : authority);
        if (portOk) url.setPort(port);
        const QString path = pieces.mid(1).join(QLatin1Char('/'));
        // QUrl needs a leading slash on a path that follows a host. An address with nothing after
        // the host keeps an empty path.
        url.setPath(path.isEmpty() ? QString() : QLatin1Char('/') + path);
        if (url.isValid() && !url.host().isEmpty()) return url;
        return QUrl(route);
    }
    const UserSession* session = registeredSession();
    if (!session || !session->token() || !session->token()->domainName ||
        session->token()->domainName->isEmpty())
        throw NetworkError(QStringLiteral("no exchange for a relative route"));
    return QUrl(QStringLiteral("https://") + *session->token()->domainName + kApiBase + route);
}

// The authorization entry is present even when there is no bearer; its value is then empty.
HttpHeaders ApiCallerBase::defaultHeaders() const {
    const std::optional<QString> token = sessionToken();
    const QByteArray bearer = needsAuth && token ? ("Bearer " + *token).toUtf8() : QByteArray("");
    return {{"AppToken", ApiContext::get().applicationToken().toUtf8()},
            {"authorization", bearer},
            {"content-type", "application/json; charset=utf-8"}};
}

QCoro::Task<HttpResponse> ApiCallerBase::send(ApiCallerBase caller, QByteArray method,
                                              std::optional<QByteArray> body, ErrorCallback callback,
                                              std::optional<HttpHeaders> headers) {
    const QString what = QString::fromLatin1(method) + QLatin1Char(' ') + redactRoute(caller.route);
    try {
        auto sent =
            _sendRequest(caller, method, std::move(body), std::move(callback), std::move(headers), true);
        co_return co_await std::move(sent);
    } catch (...) {
        Log::debug(logcat::api(), what + QStringLiteral(" failed"));
        throw;
    }
}

QCoro::Task<HttpResponse> ApiCallerBase::_sendRequest(ApiCallerBase caller, QByteArray method,
                                                      std::optional<QByteArray> body, ErrorCallback callback,
                                                      std::optional<HttpHeaders> headers, bool retry) {
    ApiContext& context = ApiContext::get();
    // Taken before the request goes out, to tell later whether someone else refreshed. Say A and B
    // both leave with T1 and A's 401 brings T2: B's 401 then finds T2 instead of T1 and resends
    // without a refresh.
    const std::optional<QString> tokenAtStart = sessionToken();
    HttpHeaders inUse = headers ? *headers : caller.defaultHeaders();
    const QString what = QString::fromLatin1(method) + QLatin1Char(' ') + redactRoute(caller.route);
    Log::debug(logcat::api(), what);
    HttpRequest request;
    request.url = getFinalPath(caller.route);
    request.method = method;
    // A GET goes out without a body, even if one was passed.
    if (method == "GET") {
    } else if (method == "POST" || method == "DELETE") {
        // value_or copies here, so body still holds its bytes for a resend after a 401.
        request.body = body.value_or(QByteArray());
    } else {
        // Thrown before anything is sent, so neither the snack bar nor the callbacks hear of it.
        throw UnsupportedOperationError(QStringLiteral("HTTP method not supported: ") +
                                        QString::fromLatin1(method));
    }
    request.headers = inUse;
    auto sent = context.network().send(request);
    HttpResponse answer;
    try {
        answer = co_await std::move(sent);
    } catch (const NetworkError& error) {
        caller._processNoAnswer(QString::fromLatin1(method), error, callback);
        throw;
    }
    if (answer.status == 401 && retry) {
        // A request that met 401 after another one's refresh already changed the token
        // resends with the new one instead of refreshing again.
        const std::optional<QString> now = sessionToken();
        // No token at all also leads to refreshToken, which throws when there is no session to
        // refresh.
        if (!now || now == tokenAtStart) {
            auto refreshed = refreshToken();
            co_await std::move(refreshed);
        }
        setAuthorization(inUse, ("Bearer " + sessionToken().value_or(QString())).toUtf8());
        // Passing false for retry limits a call to two requests: a second 401 skips this branch
        // and is reported by _processError like other failures.
        auto resent = _sendRequest(caller, method, std::move(body), {}, inUse, false);
        co_return co_await std::move(resent);
    }
    Log::debug(logcat::api(), what + QStringLiteral(": %1").arg(answer.status));
    // Throws for a status other than 200, so the return below is reached with a 200 alone.
    caller._processError(answer, callback);
    co_return answer;
}

void ApiCallerBase::_processError(const HttpResponse& answer, const ErrorCallback& callback) const {
    if (answer.status == 200) return;
    const QString body = answer.decodedBody();
    Log::error(logcat::api(), QStringLiteral("%1 answered %2: %3")
                                  .arg(redactRoute(route))
                                  .arg(answer.status)
                                  .arg(redactJsonText(body)));
    _tellFailure(serverErrorText(body), callback);
    // Carries errorMessage and not the server's text, which goes to the snack bar and the log. The
    // callbacks have already run when this is thrown.
    throw ApiError(errorMessage.value_or(QString()));
}

// Does not throw; _sendRequest rethrows the NetworkError afterwards, so callers can tell a missing
// answer from an ApiError.
void ApiCallerBase::_processNoAnswer(const QString& method, const NetworkError& error,
                                     const ErrorCallback& callback) const {
    Log::warning(logcat::api(),
                 QStringLiteral("%1 %2: no answer: %3").arg(method, redactRoute(route), error.message()));
    _tellFailure(std::nullopt, callback);
}

// The caller's errorMessage wins over the server's text, and the localized general message comes
// last. The callbacks get errorMessage as it is, which may be none even though a text was shown.
void ApiCallerBase::_tellFailure(const std::optional<QString>& serverText,
                                 const ErrorCallback& callback) const {
    UiBridge& ui = ApiContext::get().ui();
    // Without a mounted navigator the snack bar is skipped, but the callbacks still run.
    if (ui.isNavigatorMounted()) {
        QString text;
        if (errorMessage)
            text = *errorMessage;
        else if (serverText)
            text = *serverText;
        else
            text = lookupL10n(resolveL10nLocale(ui.navigatorLocale())).anErrorOccurredPleaseTryAgain();
        ui.showSnackBar(text);
    }
    if (errorCallback) errorCallback(errorMessage);
    if (callback) callback(errorMessage);
}

JsonReader ApiCallerBase::_readObject(const QByteArray& body) {
    return JsonReader::fromText(body);
}

QList<JsonReader> ApiCallerBase::_readList(const QByteArray& body) {
    return JsonReader::listFromText(body);
}

QCoro::Task<> ApiCallerBase::refreshToken() {
    ApiContext& context = ApiContext::get();
    if (context.refreshRunning) {
        const std::exception_ptr shared = co_await RefreshAwaiter{&context};
        if (shared) std::rethrow_exception(shared);
        co_return;
    }
    // Nothing suspends between the test above and this line, so two calls cannot both start a
    // refresh. If three requests meet a 401 together, the first posts and the other two wait for
    // its outcome.
    context.refreshRunning = true;
    auto refreshing = outcomeOf(doRefresh(context));
    const std::exception_ptr outcome = (co_await std::move(refreshing)).error;
    finishRefresh(context, outcome);
    // Uses the local copy, because a waiter resumed by finishRefresh may already have begun
    // another refresh that replaces the stored outcome.
    if (outcome) std::rethrow_exception(outcome);
}

// Goes to the network directly instead of through send, so a failed logo shows no snack bar and
// throws no ApiError.
QCoro::Task<std::optional<QByteArray>> ApiCallerBase::downloadFile(HttpHeaders headers) {
    ApiContext& context = ApiContext::get();
    const QString route = QStringLiteral("/custom/getLogo");
    try {
        // Inside the try because getFinalPath throws without a session domain; that case also ends
        // with the stored logo.
        HttpRequest request{"GET", getFinalPath(route), headers, {}};
        Log::debug(logcat::api(), QStringLiteral("GET ") + route);
        auto sent = context.network().send(request);
        HttpResponse answer = co_await std::move(sent);
        if (answer.status == 401) {
            auto refreshed = refreshToken();
            co_await std::move(refreshed);
            setAuthorization(request.headers, ("Bearer " + sessionToken().value_or(QString())).toUtf8());
            auto resent = context.network().send(request);
            // This answer is not checked for 401 again, so there is at most one resend.
            answer = co_await std::move(resent);
        }
        Log::debug(logcat::api(), QStringLiteral("GET %1: %2").arg(route).arg(answer.status));
        if (answer.status == 200) co_return answer.body;
    } catch (const std::exception&) {
        // A refused refresh ends here too and is not rethrown. The stored logo is read after the
        // handler, as C++ does not allow co_await inside a catch block.
        Log::debug(logcat::api(), QStringLiteral("GET ") + route + QStringLiteral(" failed"));
    }
    // An error page never becomes the logo: the stored one stays.
    auto stored = getCompanyImageBase64(context.storage());
    co_return co_await std::move(stored);
}

} // namespace calvoro

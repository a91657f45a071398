/*
 * Serves an HTTPS double of the exchange or of the provisioning host on the loopback address, with
 * answers built from fixtures. Each request enters through _onRequest(), which matches it to a
 * route, records it, and then either parks it or answers it. _answer() tries scripted answers
 * first, then the guards and the body check, and ends in the handler of the double's role. The
 * handlers read and change the double's own lists, users and tokens, so later requests see the
 * effect of earlier ones. release() sends parked requests through the same _answer().
 */
#include "support/exchange_double.h"

#include "base/log.h"
#include "base/redact.h"

#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <algorithm>
#include <mutex>

namespace calvoro::testing {

namespace {

const QString kApiBase = QStringLiteral("/api/v1");

// The double's own lines: each request as the product's REST client logs one, through
// the redaction, on a category that a LogCapture turns on with the others.
const QLoggingCategory& exchangeLog() {
    // The threshold is warning, so these debug lines stay silent until a logging rule turns them
    // on.
    static const QLoggingCategory category("calvoro.test.exchange", QtWarningMsg);
    return category;
}

// Qt's HTTP server prints each request whole at debug (the application token, the
// bearer, the look-up key in the path): its debug and info lines stay off whatever the
// rules say, and the double logs the request itself, redacted.
QLoggingCategory::CategoryFilter previousCategoryFilter = nullptr;

// The earlier filter runs first, so that its rules cannot switch the server's lines on again.
// Comparing 13 characters makes this a prefix test, which covers subcategories such as
// "qt.httpserver.response" too.
void keepHttpServerQuiet(QLoggingCategory* category) {
    if (previousCategoryFilter) previousCategoryFilter(category);
    if (qstrncmp(category->categoryName(), "qt.httpserver", 13) == 0) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, false);
    }
}

// Installing twice would make the filter its own predecessor, and it would then call itself
// without end; call_once prevents that however many doubles a program creates.
void quietHttpServerOnce() {
    static std::once_flag once;
    std::call_once(once,
                   [] { previousCategoryFilter = QLoggingCategory::installFilter(&keepHttpServerQuiet); });
}

// What a request must carry before its route answers. _answer() turns a wrong application token
// into 403 and a wrong bearer into 401, and checks the application token first.
enum class Guard {
    None,         // anyone
    AppToken,     // the application token
    Bearer,       // the bearer alone (downloads)
    AppAndBearer, // both (the JSON routes)
};

// The name is also the key by which tests script, hold and count requests, so it appears there
// without the /api/v1 prefix and without the id.
struct Route {
    const char* name;
    const char* method;
    Guard guard;
};

// A name ending in "/" takes an id after it.
const Route kExchangeRoutes[] = {
    {"/public/getToken", "POST", Guard::AppToken},
    {"/public/refreshToken", "POST", Guard::None},
    {"/softphone/getSipAccounts/desktop", "GET", Guard::AppAndBearer},
    {"/custom/getLogo", "GET", Guard::Bearer},
    {"/softphone/deleteToken/", "DELETE", Guard::AppAndBearer},
    {"/softphone/cancelcall/", "DELETE", Guard::AppAndBearer},
    {"/user/getSoftTransfertParams", "GET", Guard::AppAndBearer},
    {"/user/setSoftTransfertParams", "POST", Guard::AppAndBearer},
    {"/contact/getAllContact", "GET", Guard::AppAndBearer},
    {"/contact/createContact", "POST", Guard::AppAndBearer},
    {"/contact/updateContact", "POST", Guard::AppAndBearer},
    {"/contact/getContactPhoto/", "GET", Guard::Bearer},
    {"/user/getCdr", "GET", Guard::AppAndBearer},
    {"/user/getVoicemailList", "GET", Guard::AppAndBearer},
    {"/user/getVoicemailInfo/", "GET", Guard::AppAndBearer},
    {"/user/getTranscribe/", "GET", Guard::AppAndBearer},
    {"/user/markVoicemailAsListened/", "POST", Guard::AppAndBearer},
    {"/user/deleteVoicemail/", "DELETE", Guard::AppAndBearer},
    {"/user/getVoicemail/", "GET", Guard::Bearer},
};

// These paths are matched as they stand, with no /api/v1 in front.
const Route kProvisioningRoutes[] = {
    {"/getpbx/", "GET", Guard::AppToken},
    {"/getkeyvalue/", "GET", Guard::None},
    {"/getFile/", "GET", Guard::None},
};

// A missing fixture gives empty bytes, which the callers parse into an empty object or array
// without an error.
QByteArray readFixture(const QString& name) {
    QFile f(QStringLiteral(CALVORO_FIXTURES_DIR "/exchange/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The names are compared with Route::method. A method not listed here becomes "UNKNOWN", which
// fits no route and so ends in 405 on a known path.
QByteArray methodName(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "UNKNOWN";
    }
}

// The route a path names (and the id after a name ending in "/"); nullptr when none.
const Route* matchRoute(ExchangeDouble::Role role, const QString& path, QString* id) {
    QString rel = path;
    if (role == ExchangeDouble::Role::Exchange) {
        // For the exchange, "/api/v1/user/getVoicemail/42" is looked up as
        // "/user/getVoicemail/42"; a path without the prefix names no route.
        if (!path.startsWith(kApiBase + QLatin1Char('/'))) return nullptr;
        rel = path.mid(kApiBase.size());
    }
    // Generic because the two tables are arrays of different lengths.
    auto find = [&](const auto& table) -> const Route* {
        for (const Route& r : table) {
            const QString name = QString::fromLatin1(r.name);
            if (name.endsWith(QLatin1Char('/'))) {
                // The slash at the end separates "/user/getVoicemail/" from
                // "/user/getVoicemailList". An id is required: "/user/getVoicemail/42" gives the
                // id "42", while the bare "/user/getVoicemail/" matches nothing. Further slashes
                // stay part of the id.
                if (rel.startsWith(name) && rel.size() > name.size()) {
                    *id = rel.mid(name.size());
                    return &r;
                }
            } else if (rel == name) {
                return &r;
            }
        }
        return nullptr;
    };
    return role == ExchangeDouble::Role::Exchange ? find(kExchangeRoutes) : find(kProvisioningRoutes);
}

// Gives two hex digits for each byte, so randomHex(8) is 16 characters long.
QString randomHex(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& c : raw)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

ExchangeDouble::Answer error(int status, const char* text) {
    return ExchangeDouble::Answer::json(status,
                                        QJsonObject{{QStringLiteral("error"), QString::fromUtf8(text)}});
}

ExchangeDouble::Answer ok(const QJsonObject& o) {
    return ExchangeDouble::Answer::json(200, o);
}

ExchangeDouble::Answer ok(const QJsonArray& a) {
    return ExchangeDouble::Answer::json(200, QJsonDocument(a).toJson(QJsonDocument::Compact));
}

ExchangeDouble::Answer message(const char* text) {
    return ok(QJsonObject{{QStringLiteral("message"), QString::fromUtf8(text)}});
}

ExchangeDouble::Answer bytes(const QByteArray& body, const QByteArray& type) {
    return ExchangeDouble::Answer::text(200, body, type);
}

// Finds the first entry whose `key` equals `value`, or -1. JSON types count in the comparison: the
// number 7 does not match the string "7".
int findBy(const QJsonArray& list, const QString& key, const QJsonValue& value) {
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).toObject().value(key) == value) return i;
    return -1;
}

} // namespace

// QHttpServer's own router is not used: every request comes to the double's table,
// which records it first.
class ExchangeDouble::Server : public QAbstractHttpServer {
public:
    explicit Server(ExchangeDouble* owner) : _owner(owner) {}
    using QAbstractHttpServer::makeResponder;

protected:
    // Returning true tells the base class that the request is taken care of, including those that
    // match no route, which get their 404 from the double.
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        _owner->_onRequest(request, socket);
        return true;
    }
    // Takes the same path, so a request that Qt reports as unhandled is recorded and answered like
    // the others.
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        _owner->_onRequest(request, socket);
    }

private:
    ExchangeDouble* _owner;
};

// A parked request with what is needed to answer it later. The socket is a QPointer because the
// client may hang up meanwhile; it then turns null and release() skips the write.
struct ExchangeDouble::Held {
    Request request;
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket;
};

// The first match wins. An absent header and an empty one both give empty bytes; hasHeader() tells
// them apart.
QByteArray ExchangeDouble::Request::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

bool ExchangeDouble::Request::hasHeader(const QByteArray& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// In order of arrival and with repeats kept, lower-cased so that tests can compare them directly.
QList<QByteArray> ExchangeDouble::Request::headerNames() const {
    QList<QByteArray> out;
    for (const auto& h : headers)
        out.append(h.first.toLower());
    return out;
}

// The bytes go out as given, without being parsed, so a test can also answer with broken JSON.
ExchangeDouble::Answer ExchangeDouble::Answer::json(int status, const QByteArray& body) {
    return {status, body, {{"Content-Type", "application/json; charset=utf-8"}}};
}

ExchangeDouble::Answer ExchangeDouble::Answer::json(int status, const QJsonObject& body) {
    return json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

ExchangeDouble::Answer ExchangeDouble::Answer::text(int status, const QByteArray& body,
                                                    const QByteArray& contentType) {
    return {status, body, {{"Content-Type", contentType}}};
}

ExchangeDouble::ExchangeDouble(Role role, TestPki& pki, const QString& hostName,
                               const QStringList& moreAltNames)
    : _role(role), _hostName(hostName) {
    quietHttpServerOnce();
    _certificate =
        pki.issueServerCertificate(hostName, QStringList{QStringLiteral("DNS:") + hostName} + moreAltNames);
    // Each double loads its own copies, so what one test's requests change does not reach another
    // double or the fixture files.
    sipProfile = QJsonDocument::fromJson(readFixture(QStringLiteral("sip_profile.json"))).object();
    transferParams = QJsonDocument::fromJson(readFixture(QStringLiteral("transfer_params.json"))).object();
    contacts = QJsonDocument::fromJson(readFixture(QStringLiteral("contacts.json"))).array();
    callRecords = QJsonDocument::fromJson(readFixture(QStringLiteral("call_records.json"))).array();
    voicemails = QJsonDocument::fromJson(readFixture(QStringLiteral("voicemails.json"))).array();
    logo = readFixture(QStringLiteral("logo.png"));
    voicemailAudio = readFixture(QStringLiteral("voicemail.wav"));
    contactPhoto = readFixture(QStringLiteral("photo.png"));
}

QJsonArray ExchangeDouble::fixtureArray(const QString& name) {
    return QJsonDocument::fromJson(readFixture(name)).array();
}

ExchangeDouble::~ExchangeDouble() {
    stop();
}

// Port 0 lets the system choose, and _port then holds the real one. A call while listening
// restarts the server; recorded requests, tokens and scripted answers survive, while holds and
// parked requests are dropped by stop().
bool ExchangeDouble::listen(quint16 port) {
    if (!_certificate.isValid()) return false;
    stop();
    _server = std::make_unique<Server>(this);
    // TLS is set up before listening, so the first connection is already encrypted.
    _server->sslSetup(_certificate.certificate, _certificate.key);
    _port = _server->listen(QHostAddress::LocalHost, port);
    // isListening() looks at the pointer alone, so a server that failed to bind must not stay.
    if (_port == 0) _server.reset();
    return _port != 0;
}

void ExchangeDouble::stop() {
    // The held responders write to sockets that the server owns: they go first.
    _held.clear();
    // A hold left over would park the requests of the next listen().
    _holding.clear();
    if (!_server) return;
    // Closing a listener does not end connections it has already accepted; those are aborted
    // separately, and clients see them cut at once.
    for (QTcpServer* s : _server->servers())
        s->close();
    for (QTcpSocket* socket : _server->findChildren<QTcpSocket*>())
        socket->abort();
    _server.reset();
}

bool ExchangeDouble::isListening() const {
    return _server != nullptr;
}

QString ExchangeDouble::hostMapEntry() const {
    return _hostName + QStringLiteral("=127.0.0.1:") + QString::number(_port);
}

// Holds no port; hostMapEntry() says where the name is really served.
QString ExchangeDouble::baseUrl() const {
    return QStringLiteral("https://") + _hostName;
}

void ExchangeDouble::addUser(const QString& username, const QString& password) {
    _users.insert(username, password);
}

// Stored under the hash and not the name, because "/getpbx/" receives the hash as its id.
void ExchangeDouble::addLookup(const QString& username, const QString& password, const QString& domain) {
    _lookups.insert(lookupKey(username, password), domain);
}

// SHA-256 over "username::password" in UTF-8, as 64 lower-case hex digits. Case matters, since the
// id is looked up as an exact string.
QString ExchangeDouble::lookupKey(const QString& username, const QString& password) {
    return QString::fromLatin1(QCryptographicHash::hash((username + QStringLiteral("::") + password).toUtf8(),
                                                        QCryptographicHash::Sha256)
                                   .toHex());
}

// Replaces the access token alone. The refresh token stays valid, so the client's next bearer
// request gets 401 and a refresh can then succeed.
void ExchangeDouble::expireToken() {
    _token = QStringLiteral("expired-") + randomHex(4);
}

// Scripts for one route are used up in the order they were added. They take effect before the
// guards, so they answer even a request without tokens. An empty `route` applies to requests that
// match no route.
void ExchangeDouble::failNext(const QString& route, const Answer& answer, int count) {
    _scripted.push_back({route, answer, count});
}

void ExchangeDouble::redirectNext(const QString& route, const QUrl& location, int status) {
    Answer a = Answer::text(status, QByteArray(), "text/plain");
    a.headers.append({"Location", location.toEncoded()});
    failNext(route, a);
}

// Holds a route once however often it is called, so a single release() lifts it. Requests that
// match no route are not held.
void ExchangeDouble::hold(const QString& route) {
    if (!_holding.contains(route)) _holding.append(route);
}

namespace {

// The length is taken from the body here, so an answer's own headers should not carry one. It
// tells the client where the body ends on a connection that stays open.
void writeAnswer(QHttpServerResponder& responder, const ExchangeDouble::Answer& answer) {
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(answer.status));
    for (const auto& [name, value] : answer.headers)
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
    responder.writeBody(answer.body);
}

} // namespace

// An empty `route` lifts every hold and answers everything parked. Answers go out in the order the
// requests arrived.
void ExchangeDouble::release(const QString& route) {
    if (route.isEmpty())
        _holding.clear();
    else
        _holding.removeAll(route);
    std::deque<std::unique_ptr<Held>> keep;
    std::deque<std::unique_ptr<Held>> due;
    for (auto& h : _held)
        (route.isEmpty() || h->request.route == route ? due : keep).push_back(std::move(h));
    // The parked list is settled before the first answer is written, so the due requests are no
    // longer counted as held.
    _held = std::move(keep);
    for (auto& h : due) {
        // The answer is worked out now, not on arrival: a token that expired during the hold gives
        // 401, and a script added meanwhile applies. It is worked out even when the client has
        // gone, so a delete still takes effect.
        const Answer a = _answer(h->request);
        if (h->socket) writeAnswer(h->responder, a);
    }
}

// Counts parked requests whose client has hung up as well, until they are released.
int ExchangeDouble::heldCount(const QString& route) const {
    return static_cast<int>(std::count_if(_held.begin(), _held.end(), [&](const auto& h) {
        return route.isEmpty() || h->request.route == route;
    }));
}

// Returns copies, which later requests do not disturb. Parked requests are included, since they
// are recorded on arrival.
std::vector<ExchangeDouble::Request> ExchangeDouble::requestsTo(const QString& route) const {
    std::vector<Request> out;
    std::copy_if(_requests.begin(), _requests.end(), std::back_inserter(out),
                 [&](const Request& r) { return r.route == route; });
    return out;
}

int ExchangeDouble::countOf(const QString& route) const {
    return static_cast<int>(std::count_if(_requests.begin(), _requests.end(),
                                          [&](const Request& r) { return r.route == route; }));
}

void ExchangeDouble::_onRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    Request r;
    r.method = methodName(request.method());
    r.path = request.url().path();
    // `path` is the decoded form used for matching; this one keeps the percent-encoding as sent,
    // so a test can check how an id was escaped.
    r.rawPath = request.url().path(QUrl::FullyEncoded);
    r.query = request.url().query(QUrl::FullyEncoded);
    r.headers = request.headers();
    r.body = request.body();
    QString id;
    if (const Route* route = matchRoute(_role, r.path, &id)) r.route = QString::fromLatin1(route->name);
    // Recorded before holding or answering, so refused requests count too.
    _requests.push_back(r);
    // The line is put together only when it will be shown. Headers and target pass through the
    // redaction, because they carry tokens and look-up keys.
    if (exchangeLog().isDebugEnabled()) {
        QList<QPair<QString, QString>> headers;
        for (const auto& [name, value] : r.headers)
            headers.append({QString::fromLatin1(name), QString::fromUtf8(value)});
        QStringList shown;
        for (const auto& [name, value] : redactHeaders(headers))
            shown.append(name + QStringLiteral(": ") + value);
        const QString target = r.rawPath + (r.query.isEmpty() ? QString() : QLatin1Char('?') + r.query);
        Log::debug(exchangeLog(), QStringLiteral("%1 %2 %3 [%4]")
                                      .arg(_hostName, QString::fromLatin1(r.method), redactRoute(target),
                                           shown.join(QStringLiteral(", "))));
    }

    // Made before the hold check, because a parked request needs its responder to be answered
    // later.
    QHttpServerResponder responder = Server::makeResponder(request, socket);
    if (!r.route.isEmpty() && _holding.contains(r.route)) {
        _held.push_back(std::make_unique<Held>(Held{r, std::move(responder), socket}));
        return;
    }
    writeAnswer(responder, _answer(r));
}

// The order of the checks decides which error a request with several faults gets: 404 for the
// path, 405 for the method, 403 for the application token, 401 for the bearer, then 400 for the
// body.
ExchangeDouble::Answer ExchangeDouble::_answer(const Request& request) {
    for (auto it = _scripted.begin(); it != _scripted.end(); ++it) {
        if (it->route != request.route) continue;
        // Copied first, because the erase below destroys the script. With a count of 2, the first
        // use leaves 1 and the second removes the entry.
        const Answer a = it->answer;
        if (--it->remaining <= 0) _scripted.erase(it);
        return a;
    }
    QString id;
    // Matched again to get the id, which the recorded request does not keep.
    const Route* route = matchRoute(_role, request.path, &id);
    if (!route) return error(404, "Not found");
    if (request.method != route->method) return error(405, "Method not allowed");
    const bool needsApp = route->guard == Guard::AppToken || route->guard == Guard::AppAndBearer;
    const bool needsBearer = route->guard == Guard::Bearer || route->guard == Guard::AppAndBearer;
    // With no application token set, the routes that need one refuse every request, even one with
    // an empty header.
    if (needsApp && (_appToken.isEmpty() || request.header("AppToken") != _appToken))
        return error(403, "Invalid application token");
    if (needsBearer && !_bearerOk(request)) return error(401, "Unauthorized");
    // DELETE is held to the same rule as POST. An empty body is not valid JSON, so a client with
    // nothing to say still has to send something like {}.
    if (request.method == "POST" || request.method == "DELETE") {
        QJsonParseError e;
        QJsonDocument::fromJson(request.body, &e);
        if (e.error != QJsonParseError::NoError) return error(400, "Malformed JSON body");
    }
    return _role == Role::Exchange ? _exchangeAnswer(request, id) : _provisioningAnswer(request, id);
}

// The comparison is exact, including the capital B and the single space. Until a first pair is
// issued there is no token, and no bearer is accepted.
bool ExchangeDouble::_bearerOk(const Request& request) const {
    return !_token.isEmpty() && request.header("authorization") == ("Bearer " + _token).toUtf8();
}

// Overwrites both tokens, so the old ones stop working at once. The running number shows in a log
// which pair a token is from: "tok1-" and "ref1-" first, then "tok2-" and "ref2-". A fixed bearer
// replaces the access token but not the refresh token.
void ExchangeDouble::_issuePair() {
    ++_pairs;
    _token = fixedBearer.isEmpty() ? QStringLiteral("tok%1-").arg(_pairs) + randomHex(8) : fixedBearer;
    _refreshToken = QStringLiteral("ref%1-").arg(_pairs) + randomHex(8);
}

ExchangeDouble::Answer ExchangeDouble::_exchangeAnswer(const Request& request, const QString& id) {
    // A GET without a body gives an empty object here; its handlers do not read it.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString& route = request.route;
    if (route == QLatin1String("/public/getToken")) {
        const QString user = body.value(QStringLiteral("username")).toString();
        // The user is looked up first because an unknown one would yield an empty password, which
        // a request without a password would match. Both failures give the same 401.
        if (!_users.contains(user) || _users.value(user) != body.value(QStringLiteral("password")).toString())
            return error(401, "Invalid credentials");
        _issuePair();
        return ok(QJsonObject{{QStringLiteral("token_type"), 1},
                              {QStringLiteral("token"), _token},
                              {QStringLiteral("refresh_token"), _refreshToken}});
    }
    if (route == QLatin1String("/public/refreshToken")) {
        // Each refresh token works once, since success issues a new pair. A second refresh with
        // the same token gets 401 and is not counted in _refreshes.
        if (_refreshToken.isEmpty() ||
            body.value(QStringLiteral("refresh_token")).toString() != _refreshToken)
            return error(401, "Invalid refresh token");
        ++_refreshes;
        _issuePair();
        return ok(
            QJsonObject{{QStringLiteral("token"), _token}, {QStringLiteral("refresh_token"), _refreshToken}});
    }
    if (route == QLatin1String("/softphone/getSipAccounts/desktop")) return ok(sipProfile);
    if (route == QLatin1String("/custom/getLogo")) return bytes(logo, "image/png");
    if (route == QLatin1String("/softphone/deleteToken/")) {
        deletedPushTokens.append(QUrl::fromPercentEncoding(id.toUtf8()));
        return message("Token deleted");
    }
    if (route == QLatin1String("/softphone/cancelcall/")) {
        cancelledCalls.append(QUrl::fromPercentEncoding(id.toUtf8()));
        return message("Call cancelled");
    }
    if (route == QLatin1String("/user/getSoftTransfertParams")) return ok(transferParams);
    if (route == QLatin1String("/user/setSoftTransfertParams")) {
        // Just the switch has its type checked. The three keys are then copied as sent, and one
        // that the body leaves out disappears from the stored settings, because inserting an
        // undefined value removes the key.
        if (!body.value(QStringLiteral("activate_dnd")).isBool()) return error(400, "activate_dnd missing");
        for (const char* key : {"activate_dnd", "param", "transfert_type"})
            transferParams.insert(QLatin1String(key), body.value(QLatin1String(key)));
        return message("Settings saved");
    }
    if (route == QLatin1String("/contact/getAllContact"))
        return ok(QJsonObject{{QStringLiteral("contacts"), contacts}});
    if (route == QLatin1String("/contact/createContact")) {
        QJsonObject c = body;
        // The double assigns the id and overrides one sent by the client. The answer returns the
        // same number and moves the counter on for the next contact.
        c.insert(QStringLiteral("id"), _nextContactId);
        contacts.append(c);
        return ok(QJsonObject{{QStringLiteral("id"), _nextContactId++},
                              {QStringLiteral("message"), QStringLiteral("Contact created")}});
    }
    if (route == QLatin1String("/contact/updateContact")) {
        const int at = findBy(contacts, QStringLiteral("id"), body.value(QStringLiteral("id")));
        if (at < 0) return error(404, "Contact not found");
        // The body replaces the whole entry, so fields it does not repeat are lost.
        contacts.replace(at, body);
        return message("Contact updated");
    }
    if (route == QLatin1String("/contact/getContactPhoto/")) return bytes(contactPhoto, "image/png");
    if (route == QLatin1String("/user/getCdr")) {
        const QUrlQuery q(request.query);
        // The flags tell a missing or unreadable number from a real 0.
        bool limitOk = false, offsetOk = false;
        const int limit = q.queryItemValue(QStringLiteral("limit")).toInt(&limitOk);
        const int offset = q.queryItemValue(QStringLiteral("offset")).toInt(&offsetOk);
        if (!limitOk || !offsetOk || limit < 0 || offset < 0) return error(400, "limit and offset required");
        QJsonArray page;
        // Stops at the end of the list: with 25 records, offset 20 and limit 10 give records 20 to
        // 24. An offset past the end, or a limit of 0, gives an empty array with status 200.
        for (int i = offset; i < callRecords.size() && i < offset + limit; ++i)
            page.append(callRecords.at(i));
        return ok(page);
    }
    if (route == QLatin1String("/user/getVoicemailList"))
        return ok(QJsonObject{{QStringLiteral("voicemails"), voicemails}});
    // The routes from here on take a voicemail's msgid, so it is looked up once for all of them
    // and an unknown one gets 404.
    const QString msgid = QUrl::fromPercentEncoding(id.toUtf8());
    const int at = findBy(voicemails, QStringLiteral("msgid"), msgid);
    if (at < 0) return error(404, "Voicemail not found");
    // This is a copy; a change has to be written back with replace(), as marking does below.
    QJsonObject vm = voicemails.at(at).toObject();
    if (route == QLatin1String("/user/getVoicemailInfo/")) return ok(vm);
    // The stored "transcription" goes out under the name "transcribe".
    if (route == QLatin1String("/user/getTranscribe/"))
        return ok(QJsonObject{{QStringLiteral("title"), vm.value(QStringLiteral("title"))},
                              {QStringLiteral("mood"), vm.value(QStringLiteral("mood"))},
                              {QStringLiteral("transcribe"), vm.value(QStringLiteral("transcription"))}});
    if (route == QLatin1String("/user/markVoicemailAsListened/")) {
        vm.insert(QStringLiteral("islistened"), true);
        voicemails.replace(at, vm);
        return message("Voicemail marked as listened");
    }
    if (route == QLatin1String("/user/deleteVoicemail/")) {
        // Later requests for this msgid get 404.
        voicemails.removeAt(at);
        return message("Voicemail deleted");
    }
    // Every voicemail has the same recording; the msgid merely has to exist.
    if (route == QLatin1String("/user/getVoicemail/")) return bytes(voicemailAudio, "audio/wav");
    return error(404, "Not found");
}

ExchangeDouble::Answer ExchangeDouble::_provisioningAnswer(const Request& request, const QString& id) {
    if (request.route == QLatin1String("/getpbx/")) {
        // The id must be a key made by lookupKey(), so a wrong password looks just like an unknown
        // user.
        if (!_lookups.contains(id)) return error(404, "Unknown account");
        return ok(QJsonObject{{QStringLiteral("message"), _lookups.value(id)}});
    }
    if (request.route == QLatin1String("/getkeyvalue/")) {
        // Both platforms' keys give the same softphoneVersion.
        if (id != QLatin1String("softphone_version_windows") &&
            id != QLatin1String("softphone_version_linux"))
            return error(404, "Unknown key");
        return ok(QJsonObject{{QStringLiteral("value"), softphoneVersion}});
    }
    if (request.route == QLatin1String("/getFile/")) {
        // Noted before the outcome is known, so a signature that is then refused with 404 is
        // listed too.
        fileNames.append(id);
        if (id.endsWith(QLatin1String(".sig"))) {
            // An empty signature plays a host that has none for the installer. Names without the
            // ".sig" ending get the installer's bytes, whatever the name.
            if (installerSignature.isEmpty()) return error(404, "Not found");
            return bytes(installerSignature, "application/octet-stream");
        }
        return bytes(installer, "application/octet-stream");
    }
    return error(404, "Not found");
}

} // namespace calvoro::testing

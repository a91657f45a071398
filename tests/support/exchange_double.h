#pragma once

#include "support/test_pki.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

#include <deque>
#include <memory>
#include <vector>

class QHttpServerRequest;
class QTcpSocket;

namespace calvoro::testing {

// The exchange's REST interface and the provisioning server, over real HTTPS on
// 127.0.0.1, in the test's own event loop. Each role is its own instance. The double
// keeps what the client relies on: the application token required, the bearer required
// on authenticated routes, a token pair that rotates on refresh, and contacts, call
// records and voice messages as state that create, mark and delete change. It records
// every request and answers what a test scripts per route: the next N answers, a held
// answer, a redirect; stop() makes every later request a network failure.
//
// Routes are named as the client writes them: relative to "/api/v1" for the exchange
// ("/softphone/getSipAccounts/desktop", "/user/getVoicemailInfo/" for the routes that
// take an id after the name), from the root for the provisioning server ("/getpbx/").
class ExchangeDouble {
public:
    enum class Role { Provisioning, Exchange };

    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    struct Request {
        QByteArray method;  // "GET", "POST", "DELETE", ...
        QString path;       // the full path, "/api/v1/user/getCdr"
        QString rawPath;    // the same as sent, its percent-encoding kept
        QString query;      // without "?", as sent
        QString route;      // the route name it matched; empty for an unknown path
        HeaderList headers; // in the order received, names as sent
        QByteArray body;
        // The first header of that name (any case); empty when absent.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
        // The header names in their order, lower-cased.
        QList<QByteArray> headerNames() const;
    };

    struct Answer {
        int status = 200;
        QByteArray body;
        HeaderList headers; // besides Content-Length
        static Answer json(int status, const QByteArray& body);
        static Answer json(int status, const QJsonObject& body);
        static Answer text(int status, const QByteArray& body, const QByteArray& contentType);
    };

    // `hostName` is the name the certificate carries (pbx.test, prov.test); the double
    // gets its certificate from `pki` and listens on a port the system picks.
    // `moreAltNames` adds names to the certificate ("IP:127.0.0.1").
    ExchangeDouble(Role role, TestPki& pki, const QString& hostName, const QStringList& moreAltNames = {});
    ~ExchangeDouble();
    ExchangeDouble(const ExchangeDouble&) = delete;
    ExchangeDouble& operator=(const ExchangeDouble&) = delete;

    // Starts listening (127.0.0.1); false when the certificate or the socket failed.
    // `port` 0 lets the system pick one.
    bool listen(quint16 port = 0);
    // Closes the listener and every connection: later requests fail at the network.
    // Held answers are dropped unanswered.
    void stop();
    bool isListening() const;

    Role role() const { return _role; }
    const QString& hostName() const { return _hostName; }
    quint16 port() const { return _port; }
    // "pbx.test=127.0.0.1:40123", one entry of the client's host map.
    QString hostMapEntry() const;
    // "https://pbx.test" (the provisioning server's base address for that role).
    QString baseUrl() const;

    // What the exchange requires and holds.
    void setApplicationToken(const QByteArray& token) { _appToken = token; }
    const QByteArray& applicationToken() const { return _appToken; }
    void addUser(const QString& username, const QString& password);
    // Provisioning: the domain that the look-up key of that user name and password
    // finds ("/getpbx/" + hex SHA-256 of "user::password").
    void addLookup(const QString& username, const QString& password, const QString& domain);
    static QString lookupKey(const QString& username, const QString& password);

    // The current pair, as the last login or refresh gave it; empty before any.
    const QString& token() const { return _token; }
    const QString& refreshToken() const { return _refreshToken; }
    // Makes the current bearer invalid without telling anyone (as when it expires); the
    // refresh token stays valid.
    void expireToken();
    // Issues a token pair as a login does, without the login request (for tests that
    // need a valid bearer and nothing else); the new bearer.
    QString issueToken() {
        _issuePair();
        return _token;
    }
    // Takes a pair issued elsewhere as the current one (the SIP server of a test and
    // this double then accept the same bearer).
    void setTokenPair(const QString& token, const QString& refreshToken) {
        _token = token;
        _refreshToken = refreshToken;
    }
    int refreshCount() const { return _refreshes; }
    // When set, every login and refresh issues this bearer (the refresh token still
    // changes): a SIP server that knows one bearer then accepts whoever signed in.
    QString fixedBearer;

    // An array of tests/fixtures/exchange/ (the directories, call-record pages and
    // mailboxes beside the default ones); empty when the file does not read.
    static QJsonArray fixtureArray(const QString& name);

    // State, read from tests/fixtures/exchange/ at construction.
    QJsonObject sipProfile;
    QJsonObject transferParams;
    QJsonArray contacts;
    QJsonArray callRecords;
    QJsonArray voicemails;
    QByteArray logo;
    QByteArray voicemailAudio;
    QByteArray contactPhoto;
    QString softphoneVersion = QStringLiteral("5.05.09");
    QByteArray installer = QByteArrayLiteral("MZ-calvoro-installer");
    // "/getFile/<name>.sig": the installer's detached signature; 404 while empty.
    QByteArray installerSignature;
    // The names asked of "/getFile/", in order, as the path carried them.
    QStringList fileNames;
    // The push tokens deleted and the calls cancelled, in order.
    QStringList deletedPushTokens;
    QStringList cancelledCalls;

    // Scripted answers: the next `count` requests to the route get `answer` instead of
    // the route's own.
    void failNext(const QString& route, const Answer& answer, int count = 1);
    void redirectNext(const QString& route, const QUrl& location, int status = 302);
    // Requests to the route are held from now on until release.
    void hold(const QString& route);
    // Answers every held request of the route (all routes when empty), in arrival order,
    // as the route answers at this moment, and stops holding it.
    void release(const QString& route = {});
    int heldCount(const QString& route = {}) const;

    const std::vector<Request>& requests() const { return _requests; }
    std::vector<Request> requestsTo(const QString& route) const;
    int countOf(const QString& route) const;
    void clearRequests() { _requests.clear(); }

private:
    class Server;
    struct Held;
    friend class Server;

    void _onRequest(const QHttpServerRequest& request, QTcpSocket* socket);
    Answer _answer(const Request& request);
    Answer _exchangeAnswer(const Request& request, const QString& rest);
    Answer _provisioningAnswer(const Request& request, const QString& rest);
    bool _bearerOk(const Request& request) const;
    void _issuePair();

    Role _role;
    QString _hostName;
    TestPki::Issued _certificate;
    std::unique_ptr<Server> _server;
    quint16 _port = 0;

    QByteArray _appToken;
    QMap<QString, QString> _users;
    QMap<QString, QString> _lookups;
    QString _token;
    QString _refreshToken;
    int _pairs = 0;
    int _refreshes = 0;
    int _nextContactId = 1000;

    struct Scripted {
        QString route;
        Answer answer;
        int remaining;
    };
    std::vector<Scripted> _scripted;
    QStringList _holding;
    std::deque<std::unique_ptr<Held>> _held;
    std::vector<Request> _requests;
};

} // namespace calvoro::testing

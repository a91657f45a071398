#include "sip/transports/web_socket.h"

#include "sip/transports/connection_socket.h"

#include "sip/exceptions.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/parsed_data.h"
#include "sip/log.h"
#include "sip/redact.h"

#include <QMetaObject>
#include <QNetworkRequest>
#include <QObject>
#include <QQueue>
#include <QTimer>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <QWebSocketProtocol>

#include <exception>
#include <memory>

namespace calvoro::sip {

namespace {

const QString kUrlParameter = QStringLiteral("webSocketUrl");

[[noreturn]] void refuseUrl(const QString& url) {
    throw ConfigurationError(kUrlParameter, Value(redactUrl(url)));
}

QString withoutBrackets(const QString& host) {
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.mid(1, host.size() - 2);
    return host;
}

// A header name the handshake may carry: a token, so it cannot end the line early.
bool isHeaderName(const QString& name) {
    if (name.isEmpty()) return false;
    for (QChar c : name) {
        const ushort u = c.unicode();
        if (u <= 0x20 || u >= 0x7f || c == QLatin1Char(':')) return false;
    }
    return true;
}

// A value without a line break or NUL, so it cannot add a header of its own.
bool isHeaderValue(const QString& value) {
    for (QChar c : value)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) return false;
    return true;
}


} // namespace

WebSocketUrl parseWebSocketUrl(const QString& url) {
    if (url.trimmed().isEmpty()) throw ConfigurationError(kUrlParameter);

    std::shared_ptr<ParsedData> parsed;
    try {
        const Value value = Grammar::parse(url, QStringLiteral("absoluteURI"));
        if (value.isParsedData()) parsed = value.parsedData();
    } catch (const FormatError&) {
        Log::error(logcat::transport(), QStringLiteral("invalid WebSocket URI: ") + redactUrl(url));
        refuseUrl(url);
    }
    if (!parsed) refuseUrl(url);

    const QString scheme = parsed->scheme.value_or(QString());
    if (scheme != QLatin1String("wss") && scheme != QLatin1String("ws")) {
        Log::error(logcat::transport(), QStringLiteral("invalid WebSocket URI scheme: ") + scheme);
        refuseUrl(url);
    }
    // absoluteURI accepts an empty authority ("wss://"), and a match of the beginning
    // of the text: the platform's reading of the whole URL has to name the same host.
    const QString host = parsed->host.value_or(QString());
    const QUrl qurl(url, QUrl::StrictMode);
    if (host.isEmpty() || !qurl.isValid() || qurl.host().isEmpty() ||
        withoutBrackets(host).compare(qurl.host(), Qt::CaseInsensitive) != 0 ||
        qurl.scheme() != scheme) {
        Log::error(logcat::transport(), QStringLiteral("invalid WebSocket URI: ") + redactUrl(url));
        refuseUrl(url);
    }
    return WebSocketUrl{qurl, scheme, host, parsed->port};
}

// ---------------------------------------------------------------------------
// One connection: the platform WebSocket, its send queue and its single close report.

class SIPUAWebSocketImpl final : public QObject, public SocketConnection {
public:
    SIPUAWebSocketImpl(TimerService& timers, QUrl url, QString urlForLog, int messageDelay, int openTimeoutMs)
        : _timers(timers), _url(std::move(url)), _urlForLog(std::move(urlForLog)), _messageDelay(messageDelay),
          _openTimeoutMs(openTimeoutMs) {}

    ~SIPUAWebSocketImpl() override {
        _state = State::Closed;
        clearTimer(_timers, _queueTimer);
        clearTimer(_timers, _openTimer);
        if (_ws) {
            _ws->disconnect(this);
            _ws->abort();
        }
    }

    // Starts opening on a later turn of the event loop, so that no outcome is reported
    // from inside the socket's connect().
    void connect(const QStringList& protocols, const WebSocketSettings& settings) {
        _state = State::Opening;
        handleQueue();
        _openTimer = setTimeout(
                _timers,
                [this] {
                    _openTimer = kNoTimer;
                    if (_state != State::Opening) return;
                    finish(500, QStringLiteral("opening the WebSocket timed out after %1 ms").arg(_openTimeoutMs));
                    if (_ws) _ws->abort();
                },
                _openTimeoutMs);
        QMetaObject::invokeMethod(
                this, [this, protocols, settings] { open(protocols, settings); }, Qt::QueuedConnection);
    }

    bool isConnecting() const override { return _state == State::Opening; }

    void send(const QString& text) override {
        if (_state != State::Open) return;
        _queue.enqueue(text);
        handleQueue();
    }

    // Closes the connection; what the platform reports afterwards is not passed on.
    void close() {
        const bool wasLive = _state != State::Closed;
        _state = State::Closed;
        clearTimer(_timers, _queueTimer);
        clearTimer(_timers, _openTimer);
        _queue.clear();
        if (_ws && wasLive) {
            if (_ws->state() == QAbstractSocket::ConnectedState)
                _ws->close();
            else
                _ws->abort();
        }
    }

    // Closes, detaches and lets the object go: once the platform connection has
    // closed (so that a close handshake or pending writes can finish), at the latest
    // after two seconds. Safe from inside one of this object's own callbacks; after
    // it, the object no longer uses the timer service.
    void retire() override {
        const bool graceful = _state == State::Open && _ws && _ws->state() == QAbstractSocket::ConnectedState;
        detachCallbacks();
        close();
        if (graceful) {
            QObject::connect(_ws.get(), &QWebSocket::disconnected, this, &QObject::deleteLater);
            QTimer::singleShot(2000, this, &QObject::deleteLater);
        } else {
            deleteLater();
        }
    }

private:
    enum class State { Opening, Open, Closed };

    void open(const QStringList& protocols, const WebSocketSettings& settings) {
        if (_state != State::Opening) return;
        _ws = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::VersionLatest);

        QObject::connect(_ws.get(), &QWebSocket::connected, this, [this] { handleConnected(); });
        QObject::connect(_ws.get(), &QWebSocket::disconnected, this, [this] { handleDisconnected(); });
        QObject::connect(_ws.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                         [this](QAbstractSocket::SocketError) { handleError(); });
        QObject::connect(_ws.get(), &QWebSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            // Never ignored: the attempt fails. Certificate errors name hosts, no secrets.
            for (const QSslError& e : errors) _sslErrors.append(e.errorString());
            Log::warning(logcat::transport(),
                         QStringLiteral("TLS verification of ") + _urlForLog + QStringLiteral(" failed: ") +
                                 _sslErrors.join(QStringLiteral("; ")));
        });
        // Emitted when a close frame arrives (and when we close): a close with a code.
        QObject::connect(_ws.get(), &QWebSocket::aboutToClose, this, [this] { _closeFrameSeen = true; });
        QObject::connect(_ws.get(), &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            deliver(text.toUtf8());
        });
        QObject::connect(_ws.get(), &QWebSocket::binaryMessageReceived, this,
                         [this](const QByteArray& bytes) { deliver(bytes); });

        if (_url.scheme() == QLatin1String("wss")) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
            _ws->setSslConfiguration(ssl);
        }

        QNetworkRequest request(_url);
        QStringList headerNames;
        for (const auto& [name, value] : settings.extraHeaders) {
            if (!isHeaderName(name) || !isHeaderValue(value)) {
                Log::error(logcat::transport(),
                           QStringLiteral("extra WebSocket header not sent, invalid name or value: ") +
                                   (isHeaderName(name) ? name : QStringLiteral("<invalid name>")));
                continue;
            }
            request.setRawHeader(name.toUtf8(), value.toUtf8());
            headerNames.append(name);
        }
        QWebSocketHandshakeOptions options;
        options.setSubprotocols(protocols);

        Log::info(logcat::transport(),
                  QStringLiteral("connect ") + _urlForLog + QStringLiteral(" [") + protocols.join(QStringLiteral(", ")) +
                          QStringLiteral("] with headers [") + headerNames.join(QStringLiteral(", ")) +
                          QStringLiteral("]"));
        _ws->open(request, options);
    }

    void handleConnected() {
        if (_state != State::Opening) return;
        clearTimer(_timers, _openTimer);
        _state = State::Open;
        Log::debug(logcat::transport(),
                   QStringLiteral("WebSocket ") + _urlForLog + QStringLiteral(" open, sub-protocol \"") +
                           _ws->subprotocol() + QStringLiteral("\""));
        auto cb = onOpen;
        if (cb) invokeGuarded("onOpen", cb);
    }

    void handleError() {
        if (_state == State::Opening) {
            finish(500, describeError());
        } else if (_state == State::Open) {
            // The close report follows with disconnected().
            Log::warning(logcat::transport(),
                         QStringLiteral("WebSocket ") + _urlForLog + QStringLiteral(" error: ") + _ws->errorString());
        }
    }

    void handleDisconnected() {
        if (_state == State::Opening) {
            // The platform may tell why (refused, TLS) only right after this signal:
            // give that report its turn first.
            QMetaObject::invokeMethod(
                    this, [this] { finish(500, describeError()); }, Qt::QueuedConnection);
        } else if (_state == State::Open) {
            int code = int(_ws->closeCode());
            QString reason = _ws->closeReason();
            // Without a close frame the platform still shows its default (1000,
            // normal), but a connection that just went away did not close normally.
            if (!_closeFrameSeen) {
                code = QWebSocketProtocol::CloseCodeAbnormalDisconnection;
                if (reason.isEmpty()) reason = describeError();
            }
            finish(code, reason);
        }
    }

    QString describeError() const {
        QString text = _ws ? _ws->errorString() : QString();
        if (text.isEmpty() || text == QLatin1String("Unknown error"))
            text = QStringLiteral("the connection closed before the WebSocket opened");
        if (!_sslErrors.isEmpty()) text += QStringLiteral(" (") + _sslErrors.join(QStringLiteral("; ")) + QStringLiteral(")");
        return text;
    }

    void deliver(const QByteArray& data) {
        if (_state != State::Open) return;
        auto cb = onData;
        if (cb) invokeGuarded("onData", [&] { cb(data); });
    }

    // Reports the end of this connection, once.
    void finish(int code, const QString& reason) {
        if (_state == State::Closed) return;
        _state = State::Closed;
        clearTimer(_timers, _queueTimer);
        clearTimer(_timers, _openTimer);
        _queue.clear();
        auto cb = onClose;
        if (cb) invokeGuarded("onClose", [&] { cb(code, reason); });
    }

    // Writes the queue strictly in order, one text per wait of messageDelay.
    void handleQueue() {
        if (_queueTimer != kNoTimer || _queue.isEmpty()) return;
        _queueTimer = setTimeout(
                _timers,
                [this] {
                    _queueTimer = kNoTimer;
                    writeNext();
                },
                _messageDelay);
    }

    void writeNext() {
        if (_state != State::Open || _queue.isEmpty()) return;
        const QString text = _queue.dequeue();
        _ws->sendTextMessage(text);
        if (logcat::transport().isDebugEnabled())
            Log::debug(logcat::transport(), QStringLiteral("send: \n\n") + redactSipText(text));
        handleQueue();
    }

    TimerService& _timers;
    QUrl _url;
    QString _urlForLog;
    int _messageDelay = 0;
    int _openTimeoutMs = 30000;
    State _state = State::Opening;
    std::unique_ptr<QWebSocket> _ws;
    QQueue<QString> _queue;
    TimerId _queueTimer = kNoTimer;
    TimerId _openTimer = kNoTimer;
    QStringList _sslErrors;
    bool _closeFrameSeen = false;
};

// ---------------------------------------------------------------------------

SIPUAWebSocket::SIPUAWebSocket(TimerService& timers, const QString& url, WebSocketSettings settings)
    : ConnectionSocket(QStringLiteral("WebSocket")), _timers(timers), _url(url),
      _webSocketSettings(std::move(settings)) {
    Log::debug(logcat::transport(), QStringLiteral("new() [url:") + redactUrl(url) + QStringLiteral("]"));
    const WebSocketUrl parsed = parseWebSocketUrl(url);
    _qurl = parsed.url;
    _sip_uri = QStringLiteral("sip:") + parsed.host +
               (parsed.port ? QStringLiteral(":") + QString::number(*parsed.port) : QString()) +
               QStringLiteral(";transport=") + parsed.scheme;
    Log::debug(logcat::transport(), QStringLiteral("SIP URI: ") + _sip_uri);
    _via_transport = parsed.scheme.toUpper();
}

QString SIPUAWebSocket::logName() const {
    return redactUrl(_url);
}

SocketConnection* SIPUAWebSocket::createConnection() {
    return new SIPUAWebSocketImpl(_timers, _qurl, logName(), messageDelay, openTimeoutMs);
}

void SIPUAWebSocket::startConnection(SocketConnection& connection) {
    static_cast<SIPUAWebSocketImpl&>(connection).connect({QStringLiteral("sip")}, _webSocketSettings);
}

} // namespace calvoro::sip

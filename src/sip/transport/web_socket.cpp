#include "sip/transport/web_socket.h"

#include "sip/transport/connection_socket.h"

#include "base/errors.h"
#include "base/log.h"
#include "base/redact.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/parsed_data.h"
#include "sip/grammar/uri.h"
#include "sip/message/configuration_error.h"

#include <QByteArrayView>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QObject>
#include <QQueue>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <QWebSocketProtocol>

#include <exception>
#include <memory>
#include <optional>

namespace calvoro::sip {

namespace {

const QString kUrlParameter = QStringLiteral("webSocketUrl");

[[noreturn]] void refuseUrl(const QString& url) {
    throw ConfigurationError(kUrlParameter, Value(redactUrl(url)));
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

// Why a received message is refused unparsed (its head has no end within the head
// limit, or its body is over the body limit); none when it is within bounds.
std::optional<QString> outOfBounds(const QByteArray& message) {
    if (message.size() <= kMaxSipHeadBytes) return std::nullopt;
    const qsizetype headEnd = QByteArrayView(message).first(kMaxSipHeadBytes).indexOf("\r\n\r\n");
    if (headEnd < 0)
        return QStringLiteral("no end of the message head within %1 bytes").arg(kMaxSipHeadBytes);
    const qsizetype body = message.size() - (headEnd + 4);
    if (body > kMaxSipBodyBytes)
        return QStringLiteral("body of %1 bytes is over the limit of %2").arg(body).arg(kMaxSipBodyBytes);
    return std::nullopt;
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
        withoutIPv6Brackets(host).compare(qurl.host(), Qt::CaseInsensitive) != 0 || qurl.scheme() != scheme) {
        Log::error(logcat::transport(), QStringLiteral("invalid WebSocket URI: ") + redactUrl(url));
        refuseUrl(url);
    }
    return WebSocketUrl{qurl, scheme, host, parsed->port};
}

// ---------------------------------------------------------------------------
// One connection: the platform WebSocket, its send queue and its single close report.

class SIPUAWebSocketImpl final : public PlatformConnection<QWebSocket> {
public:
    SIPUAWebSocketImpl(TimerService& timers, QUrl url, QString urlForLog, int messageDelay, int openTimeoutMs)
        : PlatformConnection(timers, QStringLiteral("WebSocket"), std::move(urlForLog), messageDelay,
                             openTimeoutMs),
          _url(std::move(url)) {}

    // Starts opening on a later turn of the event loop, so that no outcome is reported
    // from inside the socket's connect().
    void connect(const QStringList& protocols, const WebSocketSettings& settings) {
        beginOpening(QStringLiteral("opening the WebSocket"));
        QMetaObject::invokeMethod(
            this, [this, protocols, settings] { open(protocols, settings); }, Qt::QueuedConnection);
    }

private:
    void closeGracefully() override { _socket->close(); }
    bool write(const QString& text) override { return _socket->sendTextMessage(text) >= 0; }

    void open(const QStringList& protocols, const WebSocketSettings& settings) {
        if (_state != State::Opening) return;
        _socket = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::VersionLatest);

        QObject::connect(_socket.get(), &QWebSocket::connected, this, [this] { handleConnected(); });
        QObject::connect(_socket.get(), &QWebSocket::disconnected, this, [this] { handleDisconnected(); });
        QObject::connect(_socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                         [this](QAbstractSocket::SocketError) { handleError(); });
        QObject::connect(_socket.get(), &QWebSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            // Never ignored: the attempt fails. Certificate errors name hosts, no secrets.
            for (const QSslError& e : errors)
                _sslErrors.append(e.errorString());
            Log::warning(logcat::transport(), QStringLiteral("TLS verification of ") + _name +
                                                  QStringLiteral(" failed: ") +
                                                  _sslErrors.join(QStringLiteral("; ")));
        });
        // Emitted when a close frame arrives (and when we close): a close with a code.
        QObject::connect(_socket.get(), &QWebSocket::aboutToClose, this, [this] { _closeFrameSeen = true; });
        QObject::connect(_socket.get(), &QWebSocket::textMessageReceived, this,
                         [this](const QString& text) { deliverBounded(text.toUtf8()); });
        QObject::connect(_socket.get(), &QWebSocket::binaryMessageReceived, this,
                         [this](const QByteArray& bytes) { deliverBounded(bytes); });
        // The platform refuses (and closes with 1009) a frame or a message beyond what
        // one SIP message may be, before it holds it whole.
        _socket->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
        _socket->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));

        if (_url.scheme() == QLatin1String("wss")) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
            _socket->setSslConfiguration(ssl);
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

        Log::info(logcat::transport(), QStringLiteral("connect ") + _name + QStringLiteral(" [") +
                                           protocols.join(QStringLiteral(", ")) +
                                           QStringLiteral("] with headers [") +
                                           headerNames.join(QStringLiteral(", ")) + QStringLiteral("]"));
        _socket->open(request, options);
    }

    static constexpr qsizetype kMaxMessageBytes = kMaxSipHeadBytes + 4 + kMaxSipBodyBytes;

    void deliverBounded(const QByteArray& message) {
        if (const auto reason = outOfBounds(message)) {
            Log::warning(logcat::transport(),
                         QStringLiteral("WebSocket ") + _name +
                             QStringLiteral(": message of %1 bytes dropped, ").arg(message.size()) + *reason);
            return;
        }
        deliver(message);
    }

    void handleConnected() {
        if (_state != State::Opening) return;
        Log::debug(logcat::transport(), QStringLiteral("WebSocket ") + _name +
                                            QStringLiteral(" open, sub-protocol \"") +
                                            _socket->subprotocol() + QStringLiteral("\""));
        markOpen();
    }

    void handleError() {
        if (_state == State::Opening) {
            finish(500, describeError());
        } else if (_state == State::Open) {
            // The close report follows with disconnected().
            Log::warning(logcat::transport(), QStringLiteral("WebSocket ") + _name +
                                                  QStringLiteral(" error: ") + _socket->errorString());
        }
    }

    void handleDisconnected() {
        if (_state == State::Opening) {
            // The platform may tell why (refused, TLS) only right after this signal:
            // give that report its turn first.
            QMetaObject::invokeMethod(
                this, [this] { finish(500, describeError()); }, Qt::QueuedConnection);
        } else if (_state == State::Open) {
            int code = int(_socket->closeCode());
            QString reason = _socket->closeReason();
            // Without a close frame the platform still shows its default (1000,
            // normal), but a connection that just went away did not close normally.
            if (!_closeFrameSeen) {
                code = QWebSocketProtocol::CloseCodeAbnormalDisconnection;
                if (reason.isEmpty()) reason = describeError();
            }
            // The platform closes with these when what came was over the bounds or
            // broken (a fragment of a message it already refused, say).
            if (code == QWebSocketProtocol::CloseCodeTooMuchData ||
                code == QWebSocketProtocol::CloseCodeProtocolError ||
                code == QWebSocketProtocol::CloseCodeWrongDatatype)
                Log::warning(logcat::transport(),
                             QStringLiteral("WebSocket %1 closed: a received message was refused [%2, %3]")
                                 .arg(_name)
                                 .arg(code)
                                 .arg(reason));
            finish(code, reason);
        }
    }

    QString describeError() const {
        QString text = _socket ? _socket->errorString() : QString();
        if (text.isEmpty() || text == QLatin1String("Unknown error"))
            text = QStringLiteral("the connection closed before the WebSocket opened");
        if (!_sslErrors.isEmpty())
            text += QStringLiteral(" (") + _sslErrors.join(QStringLiteral("; ")) + QStringLiteral(")");
        return text;
    }

    QUrl _url;
    QStringList _sslErrors;
    bool _closeFrameSeen = false;
};

// ---------------------------------------------------------------------------

SIPUAWebSocket::SIPUAWebSocket(TimerService& timers, const QString& url, WebSocketSettings settings)
    : ConnectionSocket(QStringLiteral("WebSocket"), timers, 0), _url(url),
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

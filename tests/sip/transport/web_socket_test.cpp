// What the WebSocket socket makes of its URL; no connection is opened.

#include "base/errors.h"
#include "base/log.h"
#include "base/timer_service.h"
#include "sip/message/configuration_error.h"
#include "sip/transport/web_socket.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

namespace calvoro::sip {
namespace {

TEST(WebSocketUrl, AWsOrWssUrlGivesTheSipUriAndTheViaTransport) {
    // The SIP URI takes the host and, if given, the port; path and query are left out, so an
    // access token in the query does not get into it. The scheme becomes the transport parameter
    // and, in capitals, the Via transport. No default port is filled in.
    const struct {
        const char* url;
        const char* sipUri;
        const char* via;
    } cases[] = {
        {"wss://sip.example.com:8089/ws", "sip:sip.example.com:8089;transport=wss", "WSS"},
        {"ws://192.0.2.10/ws", "sip:192.0.2.10;transport=ws", "WS"},
        {"wss://[2001:db8::1]:443", "sip:[2001:db8::1]:443;transport=wss", "WSS"},
        // host names are case-insensitive; the grammar writes them in lower case
        {"wss://Sip.Example.com/ws?access_token=t1", "sip:sip.example.com;transport=wss", "WSS"},
    };
    testing::FakeClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        SIPUAWebSocket socket(clock, QString::fromUtf8(c.url));
        EXPECT_EQ(socket.sip_uri(), QString::fromUtf8(c.sipUri));
        EXPECT_EQ(socket.via_transport(), QString::fromUtf8(c.via));
        EXPECT_FALSE(socket.isConnecting());
        // Without a connect() there is no connection, and send() says so with false.
        EXPECT_FALSE(socket.send(QStringLiteral("not open")));
    }
}

TEST(WebSocketUrl, AMissingOrMalformedUrlIsAConfigurationErrorWithNoFallback) {
    // Each entry must make the constructor throw. Unlike the host name, the scheme is compared
    // with regard to case, so "WSS" is refused although "wss" is accepted.
    const char* cases[] = {
        "",
        "   ",
        // not an absolute URI
        "sip.example.com/ws",
        "wss:",
        "wss",
        "//sip.example.com/ws",
        // schemes other than exactly ws and wss
        "WSS://sip.example.com/ws",
        "Ws://sip.example.com/ws",
        "https://sip.example.com/ws",
        "sip:alice@example.com",
        // no host: the grammar accepts an empty authority
        "wss://",
        "wss:///ws",
        "ws://:8080/ws",
        // what the grammar reads is not what would be opened
        "wss://alice@sip.example.com/ws",
        "wss://sip.example.com/ws x",
        "wss://sip.example.com:99999/ws",
    };
    testing::FakeClock clock;
    for (const char* url : cases) {
        SCOPED_TRACE(url);
        try {
            SIPUAWebSocket socket(clock, QString::fromUtf8(url));
            // Reached only when the constructor did not throw. Another type of exception would
            // leave the test body and fail the test too.
            ADD_FAILURE() << "accepted, SIP URI " << socket.sip_uri().toStdString();
        } catch (const ConfigurationError& e) {
            // The message names the setting, so that whoever configured it knows which value to
            // correct.
            EXPECT_TRUE(e.message().contains(QLatin1String("webSocketUrl"))) << e.message().toStdString();
        }
    }
}

TEST(WebSocketUrl, ARefusedUrlKeepsItsSecretsOutOfTheErrorAndTheLog) {
    LogCapture log;
    testing::FakeClock clock;
    // The capital scheme gets the URL refused, while its query carries the value that must not
    // leak.
    const QString url = QStringLiteral("WSS://sip.example.com/ws?access_token=s3cr3t-v4lue");
    try {
        SIPUAWebSocket socket(clock, url);
        ADD_FAILURE() << "accepted";
    } catch (const ConfigurationError& e) {
        EXPECT_FALSE(e.message().contains(QLatin1String("s3cr3t-v4lue"))) << e.message().toStdString();
    }
    // The refusal is logged with the scheme alone, not the whole URL. This match also shows that
    // the absence check below does not run on an empty log.
    EXPECT_TRUE(log.contains(QLatin1String("invalid WebSocket URI scheme: WSS"))) << log.text().toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("s3cr3t-v4lue"))) << log.text().toStdString();
}

TEST(WebSocketSocket, DisconnectBeforeAnyConnectReportsNothing) {
    testing::FakeClock clock;
    SIPUAWebSocket socket(clock, QStringLiteral("wss://sip.example.com/ws"));
    int closes = 0;
    // The handler is set before disconnect(), so a report made synchronously would be counted.
    socket.ondisconnect = [&](SIPUASocketInterface*, bool, int, const QString&) { ++closes; };
    socket.disconnect();
    EXPECT_EQ(closes, 0);
}

} // namespace
} // namespace calvoro::sip

/*
 * Lets a test run the user agent without a network or real timers. settings() puts the shared fake
 * socket into the configuration, makeUa() builds the agent and subscribes the recorders, and
 * startConnected() also starts it and opens the socket. From then on text passes through that
 * socket: what the agent sends collects in its sent list, and the test hands answers to receive().
 * answerLast() builds its answer from the newest sent text, so a request must have gone out before
 * it is called.
 */
#pragma once

#include "sip/message/parser.h"
#include "sip/message/sip_message.h"
#include "sip/ua/config.h"
#include "sip/ua/ua.h"
#include "sip/ua/ua_events.h"
#include "support/fake_clock.h"
#include "support/fake_socket.h"
#include "support/printers.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace calvoro::sip::testing {

// An agent on a fake socket and the fake clock, with a recorder of its events. The
// test plays the exchange: it reads what the agent sent and feeds answers back.
class UaTest : public ::testing::Test {
protected:
    static constexpr const char* kPassword = "s3cret-Pa55";

    FakeClock clock;
    // Shared with the agent through settings(), so a test can still read what was sent after the
    // agent has been destroyed.
    std::shared_ptr<FakeSocket> socket = std::make_shared<FakeSocket>();
    std::unique_ptr<UA> ua;

    std::vector<ErrorCause> registeredEvents, unregisterEvents, failedEvents;
    int connected = 0, disconnected = 0;

    Settings settings() const {
        Settings s;
        s.uri = QStringLiteral("sip:alice@calvoro.test");
        s.password = QString::fromLatin1(kPassword);
        s.transport_type = TransportType::WS;
        s.sockets = {socket};
        return s;
    }

    // Subscribes before anything is started, so the events of the first connection are counted
    // too. The agent is left unstarted for tests that look at its initial state.
    void makeUa(const Settings& s) {
        ua = std::make_unique<UA>(clock, s);
        ua->on<EventRegistered>(this,
                                [this](const EventRegistered& e) { registeredEvents.push_back(*e.cause); });
        ua->on<EventUnregister>(this,
                                [this](const EventUnregister& e) { unregisterEvents.push_back(*e.cause); });
        ua->on<EventRegistrationFailed>(
            this, [this](const EventRegistrationFailed& e) { failedEvents.push_back(*e.cause); });
        ua->on<EventSocketConnected>(this, [this](const EventSocketConnected&) { ++connected; });
        ua->on<EventSocketDisconnected>(this, [this](const EventSocketDisconnected&) { ++disconnected; });
    }

    // start() has to come before open(): it makes the agent ask the socket to connect, and open()
    // then plays the exchange accepting.
    void startConnected(const Settings& s) {
        makeUa(s);
        ua->start();
        socket->open();
    }
    void startConnected() { startConnected(settings()); }

    // The last text the agent sent, parsed.
    std::shared_ptr<IncomingMessage> lastSent() const {
        if (socket->sent.isEmpty()) return nullptr;
        return parseMessage(socket->sent.last().toUtf8(), nullptr);
    }
    QString lastSentText() const { return socket->sent.isEmpty() ? QString() : socket->sent.last(); }

    // A response to the last request the agent sent, with its Via, From, To (tagged),
    // Call-ID and CSeq, then the given lines.
    QByteArray responseTo(const QString& requestText, int code, const QString& reason,
                          const QStringList& lines = {}) const {
        QByteArray out = "SIP/2.0 " + QByteArray::number(code) + ' ' + reason.toUtf8() + "\r\n";
        for (const QString& line : requestText.split(QStringLiteral("\r\n"))) {
            if (line.startsWith(QLatin1String("Via:")) || line.startsWith(QLatin1String("From:")) ||
                line.startsWith(QLatin1String("Call-ID:")) || line.startsWith(QLatin1String("CSeq:")))
                out += line.toUtf8() + "\r\n";
            else if (line.startsWith(QLatin1String("To:")))
                out += line.toUtf8() + (line.contains(QLatin1String(";tag=")) ? "" : ";tag=srv1") + "\r\n";
        }
        for (const QString& line : lines)
            out += line.toUtf8() + "\r\n";
        out += "Content-Length: 0\r\n\r\n";
        return out;
    }
    void answerLast(int code, const QString& reason, const QStringList& lines = {}) {
        socket->receive(responseTo(lastSentText(), code, reason, lines));
    }

    // The Contact value the agent registers, as the registrar echoes it.
    QString ownContactUri() const { return ua->contact().uri->toString(); }

    static QString md5(const QString& text) {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
    }
    // Returns the first line with exactly this name, case included: "CSeq" on "CSeq: 2 REGISTER"
    // gives "2 REGISTER". A missing header gives a null string.
    static QString headerValue(const QString& text, const QString& name) {
        for (const QString& line : text.split(QStringLiteral("\r\n")))
            if (line.startsWith(name + QLatin1Char(':'))) return line.mid(name.size() + 1).trimmed();
        return {};
    }
    // The key must follow "Digest " or ", " directly, so "nonce" does not match inside "cnonce".
    // The quotes are optional, which covers both realm="x" and nc=00000001.
    static QString digestPart(const QString& header, const QString& key) {
        const QRegularExpression re(QStringLiteral("(?:^Digest |, )") + key +
                                    QStringLiteral("=\"?([^\",]*)\"?"));
        const auto m = re.match(header);
        return m.hasMatch() ? m.captured(1) : QString();
    }
};

} // namespace calvoro::sip::testing

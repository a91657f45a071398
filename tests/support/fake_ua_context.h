/*
 * Supplies hand-set identity values to the SIP message code and keeps what that code hands over
 * for a test to inspect. The doubles share no state and start no work of their own: wire bytes,
 * responses with their callbacks, and cancel reasons stay in lists in call order. A helper loads
 * raw message bytes from fixture files.
 */
#pragma once

#include "sip/grammar/uri.h"
#include "sip/message/sip_message.h"
#include "sip/message/ua_context.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Test doubles of the seams the SIP messages use: an agent with a fixed
// configuration, a transport that records what it sends, and transactions that
// record what they are given.
namespace calvoro::sip::testing {

class FakeUaContext : public UaContext {
public:
    // configuredUri() hands out this same object, so a change made through one pointer is seen by
    // every holder.
    std::shared_ptr<URI> uri = URI::parse(QStringLiteral("sip:alice@example.com"));
    std::optional<QString> displayName = QStringLiteral("Alice");
    QString id = QStringLiteral("abcde");
    QString userAgent = QStringLiteral("ZQ Client");
    bool gruu = false;

    std::shared_ptr<URI> configuredUri() const override { return uri; }
    std::optional<QString> configuredDisplayName() const override { return displayName; }
    QString uaId() const override { return id; }
    QString userAgentText() const override { return userAgent; }
    bool contactHasGruu() const override { return gruu; }
};

class FakeTransport : public MessageTransport {
public:
    std::vector<QByteArray> sent;
    bool connected = true;

    bool sendWire(const QByteArray& wire) override {
        // A refused message is not recorded, so the list holds just what was accepted while
        // connected.
        if (!connected) return false;
        sent.push_back(wire);
        return true;
    }
};

class FakeServerTransaction : public ServerTransactionHandle {
public:
    struct Response {
        int status_code;
        std::shared_ptr<IncomingMessage> message;
        std::function<void()> onSuccess;
        std::function<void()> onFailure;
    };
    std::vector<Response> responses;

    void receiveResponse(int status_code, const std::shared_ptr<IncomingMessage>& response,
                         std::function<void()> onSuccess, std::function<void()> onFailure) override {
        // Neither callback runs here; the test invokes a stored one to play out success or
        // failure.
        responses.push_back({status_code, response, std::move(onSuccess), std::move(onFailure)});
    }
    QByteArray lastText() const { return responses.empty() ? QByteArray() : responses.back().message->data; }
};

class FakeInviteClientTransaction : public InviteClientTransactionHandle {
public:
    std::vector<std::optional<QString>> cancels;
    // A cancel without a reason is stored too, as an empty optional, so the list's size counts the
    // calls.
    void cancel(const std::optional<QString>& reason) override { cancels.push_back(reason); }
};

// The bytes of a file under tests/fixtures/wire/.
inline QByteArray wireFixture(const char* name) {
    QFile file(QStringLiteral(CALVORO_FIXTURES_DIR "/wire/") + QString::fromUtf8(name));
    // A file that cannot be opened gives the same result as an empty one. Without the Text flag,
    // CRLF line ends arrive unchanged.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

} // namespace calvoro::sip::testing

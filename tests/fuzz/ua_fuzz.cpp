// Feeds arbitrary messages to a registering user agent, as the exchange's side of
// its connection, with time passing between them. Whatever arrives, nothing may
// throw out of the agent, crash, hang or trip a sanitizer.
//
// The input is a list of parts separated by the byte 0x1E. Before a part is
// delivered, "@B@" becomes the Via branch of the last request the agent sent,
// "@C@" its Call-ID, "@S@" its CSeq number and "@U@" the user of the agent's
// Contact, so that answers can match the agent's transactions and requests can
// reach its routing. A part's first byte, when it is a digit, lets that many
// seconds pass first (timers: refresh, transaction timeouts, grace); the parts
// "STOP" and "START" stop and start the agent.
#include "base/timer_service.h"
#include "sip/grammar/uri.h"
#include "sip/message/parser.h"
#include "sip/message/sip_message.h"
#include "sip/transport/socket_interface.h"
#include "sip/ua/config.h"
#include "sip/ua/ua.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

// Timers that run only when the input lets time pass.
class ManualTimers final : public TimerService {
public:
    TimerId setTimeout(int milliseconds, Callback callback) override {
        const TimerId id = ++_next;
        _timers[id] = {_now + std::max(milliseconds, 0), 0, std::move(callback)};
        return id;
    }
    TimerId setInterval(int milliseconds, Callback callback) override {
        const TimerId id = ++_next;
        const qint64 period = std::max(milliseconds, 1);
        _timers[id] = {_now + period, period, std::move(callback)};
        return id;
    }
    void clearTimeout(TimerId id) override { _timers.erase(id); }

    void advance(qint64 milliseconds) {
        const qint64 until = _now + milliseconds;
        for (int guard = 0; guard < 10000; ++guard) {
            auto due = _timers.end();
            for (auto it = _timers.begin(); it != _timers.end(); ++it)
                if (it->second.at <= until && (due == _timers.end() || it->second.at < due->second.at))
                    due = it;
            if (due == _timers.end()) break;
            _now = std::max(_now, due->second.at);
            Callback callback = due->second.callback;
            if (due->second.period > 0)
                due->second.at += due->second.period;
            else
                _timers.erase(due);
            runTimerCallback(callback);
        }
        _now = until;
    }

private:
    struct Entry {
        qint64 at;
        qint64 period;
        Callback callback;
    };
    std::map<TimerId, Entry> _timers;
    TimerId _next = 0;
    qint64 _now = 0;
};

// The agent's connection: opens when asked, records what the agent sends.
class LoopSocket final : public SIPUASocketInterface {
public:
    QString sip_uri() const override { return QStringLiteral("sip:127.0.0.1:5060;transport=ws"); }
    QString via_transport() const override { return QStringLiteral("WSS"); }
    void connect() override { _wantOpen = true; }
    void disconnect() override {
        const bool wasOpen = _open;
        _open = _wantOpen = false;
        auto cb = ondisconnect;
        if (wasOpen && cb) cb(this, false, 0, QStringLiteral("Client send disconnect"));
    }
    bool send(const QString& text) override {
        if (!_open) return false;
        last = text;
        return true;
    }
    bool isConnecting() const override { return _wantOpen && !_open; }

    void openIfAsked() {
        if (_wantOpen && !_open) {
            _open = true;
            auto cb = onconnect;
            if (cb) cb();
        }
    }
    void receive(const QByteArray& data) {
        auto cb = ondata;
        if (_open && cb) cb(data);
    }

    QString last;

private:
    bool _wantOpen = false;
    bool _open = false;
};

QByteArray substitute(QByteArray message, const QString& lastSent, const UA& ua) {
    QString branch, callId, cseq;
    if (auto sent = parseMessage(lastSent.toUtf8(), nullptr)) {
        branch = sent->via_branch.value_or(QString());
        callId = sent->call_id;
        cseq = QString::number(sent->cseq);
    }
    message.replace("@B@", branch.toUtf8());
    message.replace("@C@", callId.toUtf8());
    message.replace("@S@", cseq.toUtf8());
    message.replace("@U@",
                    ua.contact().uri ? ua.contact().uri->user().value_or(QString()).toUtf8() : QByteArray());
    return message;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "ua_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        ManualTimers timers;
        auto socket = std::make_shared<LoopSocket>();
        Settings settings;
        settings.uri = QStringLiteral("sip:alice@calvoro.test");
        settings.password = QStringLiteral("fuzz");
        settings.transport_type = TransportType::WS;
        settings.sockets = {socket};
        UA ua(timers, settings);
        ua.start();
        socket->openIfAsked();

        for (QByteArray part : input.split('\x1e')) {
            if (!part.isEmpty() && part[0] >= '0' && part[0] <= '9') {
                timers.advance(qint64(part[0] - '0') * 1000);
                part.remove(0, 1);
                socket->openIfAsked(); // the transport reconnects after a loss
            }
            if (part == "STOP") {
                ua.stop();
                continue;
            }
            if (part == "START") {
                ua.start();
                socket->openIfAsked();
                continue;
            }
            socket->receive(substitute(part, socket->last, ua));
        }
        ua.stop();
        timers.advance(5000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the agent raised %s\n", e.what());
        std::abort();
    }
    return 0;
}

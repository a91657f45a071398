#pragma once

#include "sip/event_manager/event_manager.h"

#include <QString>
#include <QVariantMap>

#include <memory>

namespace calvoro::sip {

class IncomingRequest;
class UA;

// A handler of a request that the agent answers at its own level (MESSAGE,
// OPTIONS): registered with the agent while its listeners run, then closed.
class Applicant : public EventManager {
public:
    explicit Applicant(UA& ua) : ua(ua) {}
    // Leaves the agent's set of live handlers.
    void close();

    UA& ua;
};

// One incoming MESSAGE. The listeners of EventNewMessage hear it first; unless one
// of them replied (and set `replied`), 200 follows.
class Message : public Applicant, public std::enable_shared_from_this<Message> {
public:
    using Applicant::Applicant;
    void init_incoming(const std::shared_ptr<IncomingRequest>& request);

    QString direction;
    bool replied = false;
    QVariantMap data;
};

// One incoming OPTIONS that a listener hears before the 200.
class Options : public Applicant, public std::enable_shared_from_this<Options> {
public:
    using Applicant::Applicant;
    void init_incoming(const std::shared_ptr<IncomingRequest>& request);

    bool replied = false;
};

} // namespace calvoro::sip

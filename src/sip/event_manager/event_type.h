#pragma once

#include <memory>
#include <optional>

// Declares an event class's name: the static kTypeName the bus uses in its log
// lines, and the virtual typeName() of an event object.
#define CALVORO_SIP_EVENT(Name)                                                                              \
public:                                                                                                      \
    static constexpr const char* kTypeName = #Name;                                                          \
    const char* typeName() const override {                                                                  \
        return kTypeName;                                                                                    \
    }

// A whole event class without fields.
#define CALVORO_SIP_EMPTY_EVENT(Name)                                                                        \
    class Name final : public ::calvoro::sip::EventType {                                                    \
        CALVORO_SIP_EVENT(Name)                                                                              \
    };

// Events that carry one received request, one received response, or one cause.
// The classes they name must be declared where the macros are used.
#define CALVORO_SIP_REQUEST_EVENT(Name)                                                                      \
    class Name final : public ::calvoro::sip::EventType {                                                    \
        CALVORO_SIP_EVENT(Name)                                                                              \
    public:                                                                                                  \
        Name() = default;                                                                                    \
        explicit Name(std::shared_ptr<IncomingRequest> request) : request(std::move(request)) {}             \
        std::shared_ptr<IncomingRequest> request;                                                            \
    };

#define CALVORO_SIP_RESPONSE_EVENT(Name)                                                                     \
    class Name final : public ::calvoro::sip::EventType {                                                    \
        CALVORO_SIP_EVENT(Name)                                                                              \
    public:                                                                                                  \
        Name() = default;                                                                                    \
        explicit Name(std::shared_ptr<IncomingResponse> response) : response(std::move(response)) {}         \
        std::shared_ptr<IncomingResponse> response;                                                          \
    };

#define CALVORO_SIP_CAUSE_EVENT(Name)                                                                        \
    class Name final : public ::calvoro::sip::EventType {                                                    \
        CALVORO_SIP_EVENT(Name)                                                                              \
    public:                                                                                                  \
        Name() = default;                                                                                    \
        explicit Name(std::optional<ErrorCause> cause) : cause(std::move(cause)) {}                          \
        std::optional<ErrorCause> cause;                                                                     \
    };

namespace calvoro::sip {

// The base of every event of the stack's event bus. Events are value carriers made
// where they are emitted; listeners get them by const reference and copy what they
// keep. The bus matches them by their exact class, so concrete events are final.
class EventType {
public:
    static constexpr const char* kTypeName = "EventType";
    virtual ~EventType() = default;
    virtual const char* typeName() const { return kTypeName; }

protected:
    EventType() = default;
    EventType(const EventType&) = default;
    EventType& operator=(const EventType&) = default;
};

} // namespace calvoro::sip

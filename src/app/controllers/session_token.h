#pragma once

#include <QCoro/QCoroTask>

// Whether a request of the signed-in user may be sent at all: the session kept in
// secure storage (read through the registered ApiContext) must have a token, or,
// where the request allows it, the registered UserSession. False when no ApiContext is
// registered.
namespace calvoro {

enum class TokenSources {
    StoredOnly,           // the stored session alone
    StoredThenRegistered, // the stored session, else the registered one
};

QCoro::Task<bool> hasSessionToken(TokenSources sources);

} // namespace calvoro

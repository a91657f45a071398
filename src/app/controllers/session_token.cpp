/*
 * Asks for the stored session on each call and stops at the first token found; a missing session,
 * stored or registered, counts the same as one without a token.
 */
#include "app/controllers/session_token.h"

#include "app/api/api_context.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"

namespace calvoro {

QCoro::Task<bool> hasSessionToken(TokenSources sources) {
    const std::unique_ptr<UserSession> stored =
        co_await getUserSessionFromStorage(ApiContext::get().storage());
    if (stored && stored->token()) co_return true;
    if (sources == TokenSources::StoredOnly) co_return false;
    const UserSession* session = ServiceRegistry::instance().find<UserSession>();
    co_return session && session->token();
}

} // namespace calvoro

#pragma once

#include "platform/secure_storage/secure_store.h"

// The secure store over QtKeychain: on Linux the Secret Service (gnome-keyring) over
// the session bus. One entry per key under the service name "Calvoro". QtKeychain's
// plaintext fallback stays off: without a keyring every call fails, and nothing is
// written anywhere else.
namespace calvoro {

class KeychainStore final : public SecureStore {
public:
    static constexpr const char* kServiceName = "Calvoro";

    KeychainStore() = default;
    QCoro::Task<StoreResult> read(const QString& key) override;
    QCoro::Task<StoreResult> write(const QString& key, const QString& value) override;
    QCoro::Task<StoreResult> remove(const QString& key) override;
};

} // namespace calvoro

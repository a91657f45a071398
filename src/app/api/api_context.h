#pragma once

#include "app/api/network_access.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <coroutine>
#include <exception>
#include <memory>
#include <vector>

namespace calvoro {

class SecureStorageManager;
class UiBridge;

// What every APICaller needs beyond the session: the network, the screens' bridge
// (snack bars and their locale), secure storage (the stored logo) and the application
// token. One instance lives in the service registry; APICaller finds it there, as it
// finds the UserSession. It also keeps the token refresh that is running, so requests
// that meet 401 together share it.
class ApiContext {
public:
    ApiContext(NetworkAccess& network, UiBridge& ui, SecureStorageManager& storage, QString applicationToken)
        : _network(network), _ui(ui), _storage(storage), _applicationToken(std::move(applicationToken)) {}

    NetworkAccess& network() const { return _network; }
    UiBridge& ui() const { return _ui; }
    SecureStorageManager& storage() const { return _storage; }
    const QString& applicationToken() const { return _applicationToken; }

    // The registered context; throws ServiceRegistryError when there is none.
    static ApiContext& get();

    // The refresh in flight: whether one runs, the requests waiting for it, and the
    // outcome that the waiting requests take when it ends.
    bool refreshRunning = false;
    std::vector<std::coroutine_handle<>> refreshWaiting;
    std::exception_ptr refreshOutcome;

private:
    NetworkAccess& _network;
    UiBridge& _ui;
    SecureStorageManager& _storage;
    QString _applicationToken;
};

} // namespace calvoro

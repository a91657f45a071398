#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace calvoro {

// The version check's outcome: whether an update is running (the installer has
// started), the update information (none on this platform) and whether one is
// available. The desktop check sets both flags together.
struct UpdateResult {
    bool updating = false;
    std::optional<QString> information;
    bool available = false;

    bool operator==(const UpdateResult&) const = default;
};

// The update result as the shell watches it: it starts as the version check gave it
// and falls to (false, none, false) when a started update ends without installing
// (no signature, a failed download, an installer that failed), so the shell can
// leave the update screen. Held by the service registry.
class UpdateStatus : public QObject {
    Q_OBJECT
public:
    explicit UpdateStatus(UpdateResult result = {}) : _result(std::move(result)) {}

    const UpdateResult& result() const { return _result; }
    // Notifies `changed` when the result differs from the one held.
    void setResult(const UpdateResult& result);

Q_SIGNALS:
    void changed();

private:
    UpdateResult _result;
};

} // namespace calvoro

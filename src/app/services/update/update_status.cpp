/*
 * Stores the new result before emitting, so slots reading result() see it.
 */
#include "app/services/update/update_status.h"

namespace calvoro {

void UpdateStatus::setResult(const UpdateResult& result) {
    if (result == _result) return;
    _result = result;
    Q_EMIT changed();
}

} // namespace calvoro

#pragma once

#include "base/ordered_map.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace calvoro::sip {

// Status code -> reason phrase, for the codes the stack writes or names. A code
// outside the table has no phrase; each caller decides what to write then.
const QHash<int, QString>& REASON_PHRASE();

// The table's phrase for a code, or none.
std::optional<QString> reasonPhrase(int status_code);

// Cause text -> the status codes it covers, in a fixed order; no code is in two rows.
const OrderedMap<QString, QList<int>>& SIP_ERROR_CAUSES();

// The cause text of a failure code: its SIP_ERROR_CAUSES row, else "SIP Failure Code".
QString sipErrorCause(int status_code);

} // namespace calvoro::sip

/*
 * Opens the library at construction and reports failed loads and failed symbol lookups as
 * warnings.
 */
#include "base/runtime_library.h"

namespace calvoro {

// The category is kept by reference, so it must outlive this object.
RuntimeLibrary::RuntimeLibrary(const QString& name, int version, const QLoggingCategory& category)
    : _library(name, version), _category(category) {
    _open = _library.load();
    if (!_open) Log::warning(_category, QStringLiteral("cannot open ") + _library.errorString());
}

void RuntimeLibrary::_missing(const char* symbol) {
    Log::warning(_category, QStringLiteral("%1 has no %2").arg(_library.fileName(), QLatin1String(symbol)));
}

} // namespace calvoro

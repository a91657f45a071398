#pragma once

#include "base/log.h"

#include <QLibrary>
#include <QString>

// A shared library opened at run time instead of linked, so that it and the libraries
// under it are not loaded before main, and its functions looked up in it. Opening one
// that is loaded already (under another library) only finds it. It stays loaded for
// the process's life.
namespace calvoro {

class RuntimeLibrary {
public:
    // Opens lib<name>.so.<version>; a failure is logged in `category`.
    RuntimeLibrary(const QString& name, int version, const QLoggingCategory& category);

    bool isOpen() const { return _open; }

    // Sets `function` to the library's `symbol`; false (logged) when it has none.
    template <class Function> bool resolve(const char* symbol, Function& function) {
        function = reinterpret_cast<Function>(_library.resolve(symbol));
        if (!function) _missing(symbol);
        return function != nullptr;
    }

private:
    void _missing(const char* symbol);

    QLibrary _library;
    const QLoggingCategory& _category;
    bool _open = false;
};

} // namespace calvoro

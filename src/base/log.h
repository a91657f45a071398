#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <mutex>
#include <source_location>
#include <vector>

// The application's logger, on Qt's logging categories. Debug output is off unless
// QT_LOGGING_RULES (or a test's LogCapture) turns a category on.
namespace calvoro {

namespace logcat {
const QLoggingCategory& grammar();     // calvoro.sip.grammar
const QLoggingCategory& transport();   // calvoro.sip.transport
const QLoggingCategory& transaction(); // calvoro.sip.transaction
const QLoggingCategory& ua();          // calvoro.sip.ua
const QLoggingCategory& session();     // calvoro.sip.session
const QLoggingCategory& media();       // calvoro.media
const QLoggingCategory& api();         // calvoro.api
const QLoggingCategory& call();        // calvoro.call
const QLoggingCategory& ui();          // calvoro.ui
} // namespace logcat

// The call site of a log line. std::source_location where the standard library
// has it; clang 14 over libstdc++ 12 does not, and there the same compiler
// built-ins fill a look-alike.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) noexcept {
        SourceLocation where;
        where._file = file;
        where._line = line;
        where._function = function;
        return where;
    }
    constexpr const char* file_name() const noexcept { return _file; }
    constexpr unsigned line() const noexcept { return _line; }
    constexpr const char* function_name() const noexcept { return _function; }

private:
    const char* _file = "";
    unsigned _line = 0;
    const char* _function = "";
};
#endif

// Each line carries the caller's file, line and function (Qt's message context),
// taken from the call site by the defaulted last argument.
class Log {
public:
    static void debug(const QLoggingCategory& category, const QString& message,
                      SourceLocation where = SourceLocation::current());
    static void info(const QLoggingCategory& category, const QString& message,
                     SourceLocation where = SourceLocation::current());
    static void warning(const QLoggingCategory& category, const QString& message,
                        SourceLocation where = SourceLocation::current());
    static void error(const QLoggingCategory& category, const QString& message,
                      SourceLocation where = SourceLocation::current());
};

// A captured log line.
struct LogLine {
    QtMsgType type;
    QString category;
    QString message;
    QString file; // the caller's source file, as the compiler names it
    int line = 0;
};

// Test hook: while alive, turns every calvoro.* category on at debug level and
// collects the lines logged through it (they still reach no console). Only one
// capture may be active at a time.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // Every captured message joined with "\n", for simple searches.
    QString text() const;
    bool contains(const QString& needle) const { return text().contains(needle); }
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static LogCapture* s_active;
    mutable std::mutex _mutex;
    std::vector<LogLine> _lines;
    QtMessageHandler _previousHandler = nullptr;
    QString _previousRules;
};

} // namespace calvoro

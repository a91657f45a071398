#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

// The application's logger, on Qt's logging categories. Debug output is off unless
// QT_LOGGING_RULES (or a test's LogCapture) turns a category on.
namespace calvoro {

namespace logcat {
const QLoggingCategory& grammar();    // calvoro.sip.grammar
const QLoggingCategory& transport();  // calvoro.sip.transport
const QLoggingCategory& transaction();// calvoro.sip.transaction
const QLoggingCategory& ua();         // calvoro.sip.ua
const QLoggingCategory& session();    // calvoro.sip.session
const QLoggingCategory& media();      // calvoro.media
const QLoggingCategory& api();        // calvoro.api
const QLoggingCategory& call();       // calvoro.call
const QLoggingCategory& ui();         // calvoro.ui
} // namespace logcat

class Log {
public:
    static void debug(const QLoggingCategory& category, const QString& message);
    static void info(const QLoggingCategory& category, const QString& message);
    static void warning(const QLoggingCategory& category, const QString& message);
    static void error(const QLoggingCategory& category, const QString& message);
};

// A captured log line.
struct LogLine {
    QtMsgType type;
    QString category;
    QString message;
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

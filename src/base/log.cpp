/*
 * Turns log calls into Qt messages on the calvoro.* categories and can collect them in memory. The
 * four Log methods share one path: check the category's level, then send the text through
 * QMessageLogger with the caller's place. While a LogCapture lives, its static handler is the one
 * Qt calls; it finds the object through s_active, and a mutex guards the collected lines.
 */
#include "base/log.h"

namespace calvoro {

namespace logcat {
// Debug and info lines are off unless QT_LOGGING_RULES turns them on: a default
// console shows warnings and errors only.
#define CALVORO_CATEGORY(fn, name)                                                                           \
    const QLoggingCategory& fn() {                                                                           \
        static const QLoggingCategory category(name, QtWarningMsg);                                          \
        return category;                                                                                     \
    }
// A category is built on the first call of its function, so code that logs during static
// initialization can already use it.
CALVORO_CATEGORY(grammar, "calvoro.sip.grammar")
CALVORO_CATEGORY(transport, "calvoro.sip.transport")
CALVORO_CATEGORY(transaction, "calvoro.sip.transaction")
CALVORO_CATEGORY(ua, "calvoro.sip.ua")
CALVORO_CATEGORY(session, "calvoro.sip.session")
CALVORO_CATEGORY(media, "calvoro.media")
CALVORO_CATEGORY(api, "calvoro.api")
CALVORO_CATEGORY(call, "calvoro.call")
CALVORO_CATEGORY(ui, "calvoro.ui")
#undef CALVORO_CATEGORY
} // namespace logcat

void Log::debug(const QLoggingCategory& category, const QString& message, SourceLocation where) {
    // Asked before the stream is built, so a line that is switched off costs no formatting here.
    // noquote() keeps Qt from wrapping the text in quotes and escaping it.
    if (category.isDebugEnabled())
        QMessageLogger(where.file_name(), int(where.line()), where.function_name(), category.categoryName())
                .debug()
                .noquote()
            << message;
}

void Log::info(const QLoggingCategory& category, const QString& message, SourceLocation where) {
    if (category.isInfoEnabled())
        QMessageLogger(where.file_name(), int(where.line()), where.function_name(), category.categoryName())
                .info()
                .noquote()
            << message;
}

void Log::warning(const QLoggingCategory& category, const QString& message, SourceLocation where) {
    if (category.isWarningEnabled())
        QMessageLogger(where.file_name(), int(where.line()), where.function_name(), category.categoryName())
                .warning()
                .noquote()
            << message;
}

void Log::error(const QLoggingCategory& category, const QString& message, SourceLocation where) {
    // Error lines go out at Qt's critical level, so that is the level to ask for.
    if (category.isCriticalEnabled())
        QMessageLogger(where.file_name(), int(where.line()), where.function_name(), category.categoryName())
                .critical()
                .noquote()
            << message;
}

LogCapture* LogCapture::s_active = nullptr;

LogCapture::LogCapture() {
    // Set before the handler is installed, because the static handler reaches this object through
    // it.
    s_active = this;
    _previousHandler = qInstallMessageHandler(&LogCapture::handler);
    QLoggingCategory::setFilterRules(QStringLiteral("calvoro.*=true"));
}

LogCapture::~LogCapture() {
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(_previousHandler);
    s_active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LogCapture* self = s_active;
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    // Lines of other categories, such as "default", go on to the handler installed before, without
    // the mutex held.
    if (!self || !category.startsWith(QLatin1String("calvoro."))) {
        if (self && self->_previousHandler) self->_previousHandler(type, context, message);
        return;
    }
    std::lock_guard lock(self->_mutex);
    self->_lines.push_back(
        LogLine{type, category, message, QString::fromUtf8(context.file ? context.file : ""), context.line});
}

std::vector<LogLine> LogCapture::lines() const {
    // Returns a copy, so the caller can walk it while other threads still log.
    std::lock_guard lock(_mutex);
    return _lines;
}

QString LogCapture::text() const {
    std::lock_guard lock(_mutex);
    QStringList parts;
    for (const auto& l : _lines)
        parts.append(l.message);
    return parts.join(QLatin1Char('\n'));
}

void LogCapture::clear() {
    std::lock_guard lock(_mutex);
    _lines.clear();
}

} // namespace calvoro

#pragma once

#include <QObject>
#include <QString>

namespace calvoro {

// A value that screens can watch; the application never changes the current locale,
// so it keeps the value it was made with.
class LocaleValue : public QObject {
    Q_OBJECT
public:
    explicit LocaleValue(QString value) : _value(std::move(value)) {}
    const QString& value() const { return _value; }

Q_SIGNALS:
    void valueChanged(const QString& value);

private:
    QString _value;
};

// The platform's locale as the application keeps it.
class LocalizationService {
public:
    // The platform's locale name exactly as it gives it (for example "fr_FR"), taken
    // whole: callers read the language from it themselves.
    static const QString& defaultLocale();
    // Starts as defaultLocale and stays so.
    static LocaleValue& currentLocale();
};

} // namespace calvoro

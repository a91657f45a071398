/*
 * Takes the system locale's name once, at first use, so a later change in the system goes unseen.
 */
#include "app/i18n/localization_service.h"

#include <QLocale>

namespace calvoro {

const QString& LocalizationService::defaultLocale() {
    static const QString name = QLocale::system().name();
    return name;
}

LocaleValue& LocalizationService::currentLocale() {
    static LocaleValue value(defaultLocale());
    return value;
}

} // namespace calvoro

#pragma once

#include "app/ui_bridge.h"

#include <QLocale>
#include <QStringList>

namespace calvoro::testing {

// The screens' bridge for services under test: it records the snack bars shown and
// answers with the navigator state and locale the test sets.
class RecordingUiBridge final : public UiBridge {
public:
    bool isNavigatorMounted() const override { return navigatorMounted; }
    void showSnackBar(const QString& text) override { snackBars.append(text); }
    QLocale navigatorLocale() const override { return locale; }

    bool navigatorMounted = true;
    QLocale locale = QLocale(QLocale::French, QLocale::France);
    QStringList snackBars;
};

} // namespace calvoro::testing

#pragma once

#include "app/ui_bridge.h"

#include <QLocale>
#include <QStringList>

namespace calvoro::testing {

// The screens' bridge for services under test: it records the snack bars shown and
// answers with the navigator state and locale the test sets. A test that needs home
// or the history list sets them to its own fakes.
class RecordingUiBridge final : public UiBridge {
public:
    bool isNavigatorMounted() const override { return navigatorMounted; }
    void showSnackBar(const QString& text) override { snackBars.append(text); }
    QLocale navigatorLocale() const override { return locale; }
    HomeWelcomeView* homeWelcomeView() const override { return home; }
    CallHistoryView* callHistoryView() const override { return callHistory; }

    bool navigatorMounted = true;
    QLocale locale = QLocale(QLocale::French, QLocale::France);
    QStringList snackBars;
    HomeWelcomeView* home = nullptr;
    CallHistoryView* callHistory = nullptr;
};

} // namespace calvoro::testing

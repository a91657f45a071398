#pragma once

#include <QLocale>
#include <QString>

namespace calvoro {

// The application services' one way to the screens. The screens implement it; the
// services hold a reference and never include a screen, so they run without one in
// tests. Later services add the members they need here.
class UiBridge {
public:
    virtual ~UiBridge() = default;

    // Whether the router's navigator is shown (a snack bar or a dialog has a place).
    virtual bool isNavigatorMounted() const = 0;
    // Shows one message at the bottom of the window.
    virtual void showSnackBar(const QString& text) = 0;
    // The locale of the shown navigator, whose texts a service's message takes.
    virtual QLocale navigatorLocale() const = 0;
};

} // namespace calvoro

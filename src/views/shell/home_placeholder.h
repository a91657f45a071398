#pragma once

#include "views/shell/screen_page.h"

namespace calvoro {

// Stands for the home screen and its sub-screens until they are built: the title bar
// whose close hides the window to the tray, and the screen's title.
class HomePlaceholder final : public ScreenPage {
    Q_OBJECT
public:
    HomePlaceholder(const ShellServices& services, const QString& location, QWidget* parent = nullptr);
    const QString& location() const { return _location; }

private:
    QString _location;
};

} // namespace calvoro

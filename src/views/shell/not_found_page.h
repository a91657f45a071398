#pragma once

#include "views/shell/screen_page.h"

class QPushButton;

namespace calvoro {

// What a location that no route serves shows: the plain words and a way back to "/",
// which every state of the session leads somewhere served.
class NotFoundPage final : public ScreenPage {
    Q_OBJECT
public:
    NotFoundPage(const ShellServices& services, const QString& location, QWidget* parent = nullptr);
    QPushButton* backButton() const { return _back; }

private:
    QPushButton* _back = nullptr;
};

} // namespace calvoro

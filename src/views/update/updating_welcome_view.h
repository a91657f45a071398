#pragma once

#include "app/services/update/update_status.h"
#include "views/shell/screen_page.h"

#include <functional>

namespace calvoro {

// Shown while a newer version installs: the two lines, the painted cloud and the
// version ribbon, and nothing to press. The installer closes the program itself.
class UpdatingWelcomeView final : public ScreenPage {
    Q_OBJECT
public:
    static constexpr int kIconBoxWidth = 200;
    static constexpr int kIconBoxHeight = 250;
    static constexpr int kIconPadding = 32;

    // The update result and the two routines serve the mobile stores' in-app update;
    // the desktop uses none of them.
    UpdatingWelcomeView(const ShellServices& services, UpdateResult update,
                        std::function<void(bool)> performMobileUpdate, std::function<void()> clearUpdateFlag,
                        QWidget* parent = nullptr);

    // The icon painted through the gradient, in its padded box.
    static QImage cloudPicture();

private:
    UpdateResult _update;
    std::function<void(bool)> _performMobileUpdate;
    std::function<void()> _clearUpdateFlag;
};

} // namespace calvoro

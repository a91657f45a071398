#pragma once

#include "views/shell/screen_page.h"

#include <QByteArray>

#include <optional>

class QLabel;
class QPushButton;

namespace calvoro {

// The first screen of a user who is not signed in: the last company's logo (or the
// application's icon), the welcome line, the Login button and the version ribbon.
class UnloggedHomeWelcomeView final : public ScreenPage {
    Q_OBJECT
public:
    static constexpr int kLogoWidth = 200;

    explicit UnloggedHomeWelcomeView(const ShellServices& services, QWidget* parent = nullptr);

    // The stored logo once read; none shows the application's icon.
    const std::optional<QByteArray>& logo() const { return _logo; }
    bool logoLoaded() const { return _logoLoaded; }
    bool showsCompanyLogo() const { return _showsCompanyLogo; }
    QPushButton* loginButton() const { return _login; }
    QLabel* logoLabel() const { return _logoLabel; }

    void simplePushToLogin();

private:
    void _initState();
    void _setLogo(std::optional<QByteArray> bytes);

    std::optional<QByteArray> _logo;
    bool _logoLoaded = false;
    bool _showsCompanyLogo = false;
    QLabel* _logoLabel = nullptr;
    QPushButton* _login = nullptr;
};

// The application's icon at a width in logical pixels.
QPixmap applicationIcon(int width);

} // namespace calvoro

#pragma once

#include "app/theme/svg_icon.h"
#include "views/kit/custom_action_bar_window.h"
#include "views/kit/kit_theme.h"
#include "views/login/legal_pages.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace calvoro {

class LoginController;
class LoginView;
struct ShellServices;

// The sign-in screen: a LoginController and the form bound to it. A sign-in still
// running when the screen goes (the session's change replaces it) runs to its end
// with the controller, which from then on changes nothing shown.
class MainLoginView final : public QWidget {
    Q_OBJECT
public:
    explicit MainLoginView(const ShellServices& services, QWidget* parent = nullptr);
    ~MainLoginView() override;

    LoginController& controller() const { return *_controller; }
    LoginView& view() const { return *_view; }

private:
    std::shared_ptr<LoginController> _controller;
    LoginView* _view = nullptr;
};

// A linear progress indicator without an end: a segment running along a track, on
// the kit's timers.
class LinearProgress final : public QWidget {
    Q_OBJECT
public:
    explicit LinearProgress(QColor color, QWidget* parent = nullptr);
    int phase() const { return _phase; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor _color;
    KitTicker _ticker;
    int _phase = 45;
};

// Lays the form out: a full page under the primary-coloured title bar up to 784 wide,
// a centred card above.
class LoginScaffold final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardMaxWidth = 480;
    static constexpr int kCardMaxHeight = 640;
    static constexpr int kCardRadius = 20;
    static constexpr int kCardMargin = 16;

    LoginScaffold(const ShellServices& services, QWidget* appBar, QWidget* body, QWidget* parent = nullptr);

    bool isCard() const { return _card; }
    // Runs after each change between the page and the card.
    std::function<void(bool card)> onLayoutChanged;
    QWidget* page() const { return _page; }
    CustomActionBarWindow* titleBar() const { return _titleBar; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _place();

    QWidget* _page = nullptr;
    QWidget* _appBar = nullptr;
    CustomActionBarWindow* _titleBar = nullptr;
    bool _card = false;
    bool _placed = false;
};

// The form over the controller: it shows the controller's fields, errors and flags
// and calls its operations; it holds no state of its own.
class LoginView final : public QWidget {
    Q_OBJECT
public:
    LoginView(const ShellServices& services, std::shared_ptr<LoginController> controller,
              QWidget* parent = nullptr);

    QLineEdit* domainField() const { return _domain; }
    QLineEdit* usernameField() const { return _username; }
    QLineEdit* passwordField() const { return _password; }
    QLabel* domainErrorLabel() const { return _domainError; }
    QLabel* usernameErrorLabel() const { return _usernameError; }
    QLabel* passwordErrorLabel() const { return _passwordError; }
    QToolButton* backButton() const { return _back; }
    QToolButton* eyeButton() const { return _eye; }
    QCheckBox* keepCredentialsBox() const { return _keep; }
    QPushButton* loginButton() const { return _login; }
    QWidget* progressBar() const { return _progress; }
    QLabel* legalLine() const { return _legal; }
    LoginScaffold* scaffold() const { return _scaffold; }
    bool domainFieldShown() const;

    // Opens a legal link as a press on it does.
    void openLegalLink(const QString& link);

private:
    void _refresh();
    void _submit();
    QWidget* _field(QLineEdit*& edit, QLabel*& error, SVGIcon icon, const QString& hint, QWidget* parent,
                    QToolButton* trailing = nullptr);

    const ShellServices& _services;
    std::shared_ptr<LoginController> _shared;
    LoginController& _controller;
    LoginScaffold* _scaffold = nullptr;
    QWidget* _domainRow = nullptr;
    QLineEdit* _domain = nullptr;
    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    QLabel* _domainError = nullptr;
    QLabel* _usernameError = nullptr;
    QLabel* _passwordError = nullptr;
    QToolButton* _back = nullptr;
    QToolButton* _eye = nullptr;
    QCheckBox* _keep = nullptr;
    QPushButton* _login = nullptr;
    QLabel* _loginLabel = nullptr;
    QWidget* _progress = nullptr;
    QLabel* _legal = nullptr;
    bool _domainWasShown = false;
};

} // namespace calvoro

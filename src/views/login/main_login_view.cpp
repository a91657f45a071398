/*
 * Builds the sign-in screen around a LoginController that holds its state. MainLoginView creates
 * the controller, shares it with LoginView and starts its initState(). LoginView passes typing and
 * clicks to the controller, and the controller's changed signal brings _refresh(), which copies
 * the state back into the widgets. LoginScaffold places the title bar, the app bar and the form,
 * filling the window or as a centred card. Tasks started here hold a share of the controller, so
 * it can outlive the screen.
 */
#include "views/login/main_login_view.h"

#include "app/controllers/login/login_controller.h"
#include "app/i18n/l10n.h"
#include "app/theme/calvoro_themes.h"
#include "base/log.h"
#include "views/kit/keyboard_reach.h"
#include "views/kit/kit_styles.h"
#include "views/kit/kit_theme.h"
#include "views/kit/legal_line.h"
#include "views/kit/text_field_prefix.h"
#include "views/shell/app_routes.h"
#include "views/shell/screen_page.h"
#include "views/shell/shell_services.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace calvoro {
namespace {

// What stands on the brand's blue: the app bar's icon colour.
QColor onBrand() {
    return themeColor(applicationTheme().appBar.iconColor);
}

// The controller's tasks run to their end even when the screen has gone; an error
// they pass on is logged here, never thrown into the event loop.
QCoro::Task<> runDetached(std::shared_ptr<LoginController> controller, QCoro::Task<> task) {
    // The share taken by value lives in this coroutine's frame, so the controller stays alive
    // across the wait. Callers drop the returned task: a QCoro task starts at once and runs on
    // without being awaited.
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        Log::warning(logcat::ui(),
                     QStringLiteral("the sign-in ended with: ") + QString::fromUtf8(error.what()));
    }
    // Reached after a logged failure too; this may be the last share.
    controller.reset();
}

QPixmap backArrow(const QColor& color) {
    // Twice the pixels at ratio 2, so the drawing below counts in logical units from 0 to 24.
    QPixmap pixmap(24 * 2, 24 * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(5, 12), QPointF(19, 12));
    painter.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
    return pixmap;
}

} // namespace

// --- MainLoginView ------------------------------------------------------------------------

MainLoginView::MainLoginView(const ShellServices& services, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mainLoginView"));
    _controller =
        std::make_shared<LoginController>(services.timers, services.encryption, services.provisioningUrl);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _view = new LoginView(services, _controller, this);
    layout->addWidget(_view);
    // Started last: the task begins to run within this call, and by now the view is connected and
    // shows what it changes.
    QCoro::Task<> filling = runDetached(_controller, _controller->initState());
}

MainLoginView::~MainLoginView() {
    // Cleared before the view is deleted, so whatever reads it from then on finds the screen gone.
    // Deleting the view by hand also takes it off this widget's children, so it is not deleted
    // twice.
    _controller->mounted = false;
    // The view goes first; a task still running keeps the controller to its end.
    delete _view;
    _controller->disconnect(this);
}

// --- LinearProgress -----------------------------------------------------------------------

LinearProgress::LinearProgress(QColor color, QWidget* parent) : QWidget(parent), _color(std::move(color)) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void LinearProgress::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _ticker.start(this, 16, [this] {
        // 120 steps of 16 ms, so one pass takes about two seconds.
        _phase = (_phase + 1) % 120;
        update();
    });
}

void LinearProgress::hideEvent(QHideEvent* event) {
    _ticker.stop();
    QWidget::hideEvent(event);
}

void LinearProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor track = _color;
    track.setAlphaF(0.3);
    painter.fillRect(rect(), track);
    // A third of the track, running from the left edge out past the right one.
    const qreal w = width();
    // At a width of 120 the bar is 40 wide: it starts at -40 in phase 0, just out of sight, at 40
    // in phase 60 and at about 119 in phase 119, nearly gone on the right before it wraps.
    const qreal start = (w * 4 / 3) * _phase / 120.0 - w / 3;
    painter.fillRect(QRectF(start, 0, w / 3, height()).intersected(QRectF(rect())), _color);
}

// --- LoginScaffold ------------------------------------------------------------------------

LoginScaffold::LoginScaffold(const ShellServices& services, QWidget* appBar, QWidget* body, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("loginScaffold"));
    _page = new QWidget(this);
    _page->setObjectName(QStringLiteral("loginPage"));
    auto* layout = new QVBoxLayout(_page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // No close of its own: closing from here ends the program. It spans the window
    // above the page or the card, so a maximised window keeps its buttons clear.
    _titleBar =
        new CustomActionBarWindow(services.window,
                                  CustomActionBarWindow::Options{.backgroundColor = QColor::fromRgba(
                                                                     applicationTheme().appBar.background),
                                                                 .iconColor = onBrand()},
                                  this);
    // App bar and body arrive without a parent; the page takes them over here. The title bar stays
    // outside the page's layout, and _place() positions it by hand.
    _appBar = appBar;
    appBar->setParent(_page);
    layout->addWidget(appBar);
    layout->addSpacing(16);
    body->setParent(_page);
    layout->addWidget(body, 1);
    // Nobody can have set onLayoutChanged yet, so this first placing goes unreported and the
    // creator has to ask isCard() itself.
    _place();
}

void LoginScaffold::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _place();
}

void LoginScaffold::_place() {
    // Chosen again at each resize, from the scaffold's whole width.
    const bool card = CalvoroThemes::isColumnMode(width());
    // _placed lets the first call through even when the mode equals the starting value of _card.
    // After that the style sheet and the callback are touched only when the mode flips, not at
    // each step of a resize.
    if (card != _card || !_placed) {
        _placed = true;
        _card = card;
        // On the card the app bar is see-through, so its title takes the text colour.
        _appBar->setStyleSheet(
            card ? QStringLiteral("#appBar { background: transparent; } #appBar QLabel { color: %1; }")
                       .arg(QColor::fromRgba(applicationTheme().colorScheme.onSurface).name())
                 : QString());
        if (onLayoutChanged) onLayoutChanged(card);
    }
    // The title bar keeps its own height across the full width; page or card share out what is
    // left below it.
    const int top = _titleBar->height();
    _titleBar->setGeometry(0, 0, width(), top);
    _titleBar->raise();
    const QRect below(0, top, width(), height() - top);
    if (!_card) {
        _page->setGeometry(below);
        // A mask left from the card would go on cutting the page to the old, smaller shape.
        _page->clearMask();
    } else {
        // The limit applies while it fits with a margin on both sides; in a smaller window the
        // card shrinks and the margins stay.
        const int w = qMin(kCardMaxWidth, below.width() - 2 * kCardMargin);
        const int h = qMin(kCardMaxHeight, below.height() - 2 * kCardMargin);
        _page->setGeometry(below.x() + (below.width() - w) / 2, below.y() + (below.height() - h) / 2, w, h);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(_page->rect()), kCardRadius, kCardRadius);
        // The mask keeps the page's children from drawing over the rounded corners. It is made
        // anew each time because it does not grow with the page.
        _page->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    }
    // The shadow and the card's fill are painted here around the page's geometry, so they have to
    // be redrawn when it moves.
    update();
}

void LoginScaffold::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor page = QColor::fromRgba(applicationTheme().colorScheme.surface);
    if (!_card) {
        painter.fillRect(rect(), page);
        return;
    }
    painter.fillRect(rect(), QColor::fromRgba(applicationTheme().colorScheme.onSurface));
    const QRectF card = QRectF(_page->geometry());
    // The shadow of an elevation of 10: a few soft, offset layers of black.
    painter.setPen(Qt::NoPen);
    // The widest layer comes first and reaches 10 px to the sides, 6 above and 14 below, as each
    // is shifted down by 4. One layer has an alpha of 10 in 255; where all ten overlap, just under
    // the card, they add up to about a third.
    for (int i = 10; i >= 1; --i) {
        painter.setBrush(themeColor(applicationTheme().colorScheme.shadow, 10));
        painter.drawRoundedRect(card.adjusted(-i, -i + 4, i, i + 4), kCardRadius + i, kCardRadius + i);
    }
    QColor translucent = page;
    // The remaining 7.5 percent lets the backdrop and the shadow show through the card.
    translucent.setAlphaF(0.925);
    painter.setBrush(translucent);
    painter.drawRoundedRect(card, kCardRadius, kCardRadius);
}

// --- LoginView ------------------------------------------------------------------------------

QWidget* LoginView::_field(QLineEdit*& edit, QLabel*& error, SVGIcon icon, const QString& hint,
                           QWidget* parent, QToolButton* trailing) {
    // Builds one row, a box with icon and line edit over an error line, and hands the edit and the
    // error label back through the reference parameters. The row itself is returned so that a
    // caller can hide the field as a whole, as the domain's is.
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* box = new QFrame(row);
    box->setObjectName(QStringLiteral("loginFieldBox"));
    kit_styles::fieldBox().applyTo(*box);
    box->setMinimumHeight(48);
    auto* line = new QHBoxLayout(box);
    // The prefix brings its own space on the left, so the box adds none there.
    line->setContentsMargins(0, 0, 8, 0);
    line->setSpacing(0);
    line->addWidget(new TextFieldPrefix(icon, box));
    edit = new QLineEdit(box);
    edit->setPlaceholderText(hint);
    edit->setFrame(false);
    edit->setFont(themeFont(TextRole::label));
    // The box draws fill and outline; the edit inside stays see-through so that the two read as
    // one field.
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    line->addWidget(edit, 1);
    if (trailing) {
        // The button comes without a parent and belongs to the box from here on.
        trailing->setParent(box);
        line->addWidget(trailing);
    }
    column->addWidget(box);
    error = new QLabel(row);
    error->setFont(themeFont(TextRole::fieldError));
    setTextColor(*error, themeColor(applicationTheme().roles.warning));
    // A message holding < or & shows as written instead of being read as markup.
    error->setTextFormat(Qt::PlainText);
    // Stays hidden until _refresh() has an error to show.
    error->hide();
    column->addWidget(error);
    return row;
}

LoginView::LoginView(const ShellServices& services, std::shared_ptr<LoginController> controller,
                     QWidget* parent)
    : QWidget(parent), _services(services), _shared(std::move(controller)), _controller(*_shared) {
    setObjectName(QStringLiteral("loginView"));
    const L10n& t = lookupL10n(services.locale);

    // The app bar: the back button while nothing loads, the centred title.
    auto* appBar = new QWidget;
    appBar->setObjectName(QStringLiteral("appBar"));
    // A plain QWidget paints a style sheet's background only with this attribute, and the scaffold
    // sets such a sheet on the app bar.
    appBar->setAttribute(Qt::WA_StyledBackground);
    appBar->setFixedHeight(56);
    auto* bar = new QGridLayout(appBar);
    bar->setContentsMargins(4, 0, 4, 0);
    _back = new QToolButton(appBar);
    _back->setObjectName(QStringLiteral("loginBackButton"));
    _back->setIcon(QIcon(backArrow(onBrand())));
    _back->setIconSize(QSize(24, 24));
    _back->setAutoRaise(true);
    _back->setAccessibleName(t.back());
    _back->setCursor(Qt::PointingHandCursor);
    kit_styles::bareIconButton().applyTo(*_back);
    makeKeyboardReachable(_back, FocusMark::Own);
    bar->addWidget(_back, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    auto* title = new QLabel(t.login(), appBar);
    title->setAlignment(Qt::AlignCenter);
    // The same grid cell as the back button: the title is centred on the whole bar, not on the
    // space the button leaves.
    bar->addWidget(title, 0, 0, 1, 1, Qt::AlignCenter);

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("loginForm"));
    auto* form = new QVBoxLayout(body);
    form->setContentsMargins(16, 0, 16, 16);
    form->setSpacing(12);
    _domainRow = _field(_domain, _domainError, SVGIcon::ai_cloud, t.domainName(), body);
    form->addWidget(_domainRow);
    // _refresh() brings the row back once enough lookups have failed.
    _domainRow->hide();
    form->addWidget(_field(_username, _usernameError, SVGIcon::user_identifier_card, t.identifier(), body));
    // Made without a parent, since _field() places it in the password's box.
    _eye = new QToolButton;
    _eye->setObjectName(QStringLiteral("loginEyeButton"));
    _eye->setAutoRaise(true);
    _eye->setIconSize(QSize(22, 22));
    _eye->setCursor(Qt::PointingHandCursor);
    _eye->setAccessibleName(t.password());
    kit_styles::bareIconButton().applyTo(*_eye);
    makeKeyboardReachable(_eye, FocusMark::Own);
    // Reached by Tab, never by a click: a click leaves the typing in the password.
    _eye->setFocusPolicy(Qt::TabFocus);
    form->addWidget(_field(_password, _passwordError, SVGIcon::browser_lock, t.password(), body, _eye));
    _password->setEchoMode(QLineEdit::Password);

    _keep = new QCheckBox(t.keepCredentials(), body);
    _keep->setObjectName(QStringLiteral("loginKeepCredentials"));
    _keep->setFont(themeFont(TextRole::body));
    _keep->setStyleSheet(QStringLiteral("QCheckBox#loginKeepCredentials { border: 2px solid transparent; "
                                        "border-radius: 4px; }"));
    makeKeyboardReachable(_keep);
    form->addWidget(_keep);

    // The button has no text of its own: icon, label and progress bar are child widgets, so that
    // _refresh() can swap the label for the bar.
    _login = new QPushButton(body);
    _login->setObjectName(QStringLiteral("loginButton"));
    _login->setMinimumHeight(44);
    _login->setCursor(Qt::PointingHandCursor);
    const QColor primary = QColor::fromRgba(applicationTheme().colorScheme.primary);
    kit_styles::loginButton().applyTo(*_login);
    // With no text on the button, a screen reader needs the name set here.
    _login->setAccessibleName(t.login());
    makeKeyboardReachable(_login, FocusMark::Own);
    auto* inside = new QHBoxLayout(_login);
    inside->setContentsMargins(24, 0, 24, 0);
    inside->setSpacing(8);
    auto* icon = new QLabel(_login);
    icon->setPixmap(iconPixmap(SVGIcon::login, onBrand(), QSizeF(20, 20)));
    // Clicks pass through to the button; the label and the bar below are set the same way.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addStretch(1);
    inside->addWidget(icon);
    _loginLabel = new QLabel(t.login(), _login);
    _loginLabel->setFont(themeFont(TextRole::labelStrong));
    // Inside the button its sheet governs the label: a palette would not reach it.
    _loginLabel->setStyleSheet(QStringLiteral("color: %1;").arg(onBrand().name()));
    _loginLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(_loginLabel);
    _progress = new LinearProgress(onBrand(), _login);
    _progress->setFixedHeight(4);
    _progress->setMinimumWidth(120);
    _progress->setAttribute(Qt::WA_TransparentForMouseEvents);
    _progress->hide();
    // While shown, the bar takes three parts of the spare width and the stretches one each. Hidden
    // it takes none, and the two stretches centre the icon and the label.
    inside->addWidget(_progress, 3);
    inside->addStretch(1);
    form->addWidget(_login);

    // The legal line: the product's name at its end, the two links to the maker's pages.
    _legal = new LegalLine(body);
    _legal->setObjectName(QStringLiteral("loginLegalLine"));
    _legal->setFont(themeFont(TextRole::body));
    setTextColor(*_legal, themeColor(applicationTheme().roles.faint));
    // The line is rich text, so each translated piece is escaped before it is joined. The keys
    // "terms" and "privacy" come back in openLegalLink().
    _legal->setText(t.byConnectingYouAcceptOur().toHtmlEscaped() + QLatin1Char(' ') +
                    LegalLine::link(QStringLiteral("terms"), primary, t.termsOfUse()) + QLatin1Char(' ') +
                    t.and_().toHtmlEscaped() + QLatin1Char(' ') +
                    LegalLine::link(QStringLiteral("privacy"), primary, t.privacyPolicy()) +
                    QLatin1Char(' ') + t.of().toHtmlEscaped() + QLatin1Char(' ') +
                    t.calvoro().toHtmlEscaped());
    form->addWidget(_legal);
    form->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _scaffold = new LoginScaffold(services, appBar, body, this);
    layout->addWidget(_scaffold);
    auto arrow = [this](bool card) {
        _back->setIcon(
            QIcon(backArrow(card ? themeColor(applicationTheme().colorScheme.onSurface) : onBrand())));
    };
    _scaffold->onLayoutChanged = arrow;
    // The scaffold chose its layout before the callback was set, so the arrow is matched to it
    // once by hand.
    arrow(_scaffold->isCard());

    // Reading order: the title bar, the back arrow, the form from top to bottom.
    CustomActionBarWindow* titleBar = _scaffold->titleBar();
    const QList<QWidget*> order{titleBar->minimizeButton(),
                                titleBar->maximizeButton(),
                                titleBar->closeButton(),
                                _back,
                                _domain,
                                _username,
                                _password,
                                _eye,
                                _keep,
                                _login,
                                _legal};
    // Chains each widget to the one before it, so the list alone decides the order. setTabOrder()
    // needs both widgets in one window, which holds only after the scaffold has taken in the app
    // bar and the form.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Active while the focus is in this view or in a widget inside it. Escape then clicks the back
    // button, so both leave by the same handler.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, _back, &QToolButton::click);

    connect(_back, &QToolButton::clicked, this, [this] {
        // Climbs the parents to the nearest router and stops there; without a router above, the
        // click does nothing.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* router = qobject_cast<AppRouter*>(w)) return router->pop();
    });
    // textEdited reports the user's typing but not setText(), so the text that _refresh() writes
    // back does not return to the controller as a new edit.
    connect(_domain, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Stored before the two checks, so a check that reads the domain from the controller finds
        // the new text.
        _controller.setDomain(text);
        _controller.checkWellKnownWithCoolDown(text);
        _controller.checkDomainName();
    });
    connect(_username, &QLineEdit::textEdited, this, [this](const QString& text) {
        _controller.setUsername(text);
        _controller.checkWellKnownWithCoolDown(text);
    });
    connect(_password, &QLineEdit::textEdited, this,
            [this](const QString& text) { _controller.setPassword(text); });
    // The Tab reason makes the next field select the text it holds, so typing replaces it.
    connect(_domain, &QLineEdit::returnPressed, this, [this] { _username->setFocus(Qt::TabFocusReason); });
    connect(_username, &QLineEdit::returnPressed, this, [this] { _password->setFocus(Qt::TabFocusReason); });
    connect(_password, &QLineEdit::returnPressed, this, &LoginView::_submit);
    connect(_eye, &QToolButton::clicked, this, [this] {
        _controller.toggleShowPassword();
        // Pressed from the keyboard too, the typing goes on in the password.
        _password->setFocus(Qt::OtherFocusReason);
    });
    connect(_keep, &QCheckBox::toggled, this, [this](bool on) {
        // _refresh() can set the box too, and that also emits toggled. The values are equal then,
        // and the controller is left alone.
        if (on != _controller.keepCredentials()) _controller.toggleKeepCredentials(on);
    });
    connect(_login, &QPushButton::clicked, this, &LoginView::_submit);
    connect(_legal, &QLabel::linkActivated, this, &LoginView::openLegalLink);
    // Connected only now that the widgets _refresh() touches exist.
    connect(&_controller, &LoginController::changed, this, &LoginView::_refresh);
    // Fills the fields from the controller's starting state and gives the eye button its first
    // icon.
    _refresh();
    _username->setFocus(Qt::OtherFocusReason);
}

bool LoginView::domainFieldShown() const {
    // isVisible() would be false while a parent is hidden; this answers for the row alone, even
    // before the window shows.
    return !_domainRow->isHidden();
}

void LoginView::openLegalLink(const QString& link) {
    // The line holds just two links, so a key other than "terms" means the privacy page.
    const QUrl url = link == QLatin1String("terms")
                         ? termsOfUseUrl(_services.websiteUrl, _services.systemLocaleName)
                         : privacyPolicyUrl(_services.websiteUrl, _services.systemLocaleName);
    QDesktopServices::openUrl(url);
}

void LoginView::_submit() {
    // Return in the password field leads here without passing the button, which is disabled while
    // loading, so a second attempt is turned away here.
    if (_controller.isLoading()) return;
    // The task gets its own share of the controller, so a sign-in under way goes on if this view
    // is deleted.
    QCoro::Task<> running = runDetached(_shared, _controller.handleLoginButton());
}

void LoginView::_refresh() {
    // Copies the state one way, from the controller to the widgets. It can run in the middle of
    // typing, so it leaves alone what already matches.
    const LoginController& c = _controller;
    const bool loading = c.isLoading();
    const bool showDomain = c.failedLookups() >= LoginController::kLookupsBeforeDomainField;
    _domainRow->setVisible(showDomain);
    // Only the first showing moves the focus; otherwise each later change would pull the cursor
    // out of the field in use.
    if (showDomain && !_domainWasShown) {
        _domainWasShown = true;
        _domain->setFocus(Qt::OtherFocusReason);
    }
    auto sync = [](QLineEdit* edit, const QString& text) {
        // setText() sends the cursor to the end and clears the undo history, so equal text is not
        // set again.
        if (edit->text() != text) edit->setText(text);
    };
    sync(_domain, c.domain());
    sync(_username, c.username());
    sync(_password, c.password());
    auto error = [](QLabel* label, const std::optional<QString>& text) {
        // No value hides the label; an empty string counts as a value and shows an empty line.
        label->setVisible(text.has_value());
        label->setText(text.value_or(QString()));
    };
    error(_domainError, c.domainError());
    error(_usernameError, c.usernameError());
    error(_passwordError, c.passwordError());
    // Read-only rather than disabled: a disabled field would lose the focus.
    for (QLineEdit* edit : {_domain, _username, _password})
        edit->setReadOnly(loading);
    _password->setEchoMode(c.showPassword() ? QLineEdit::Normal : QLineEdit::Password);
    // The icon shows the present state, not what a click would bring.
    _eye->setIcon(QIcon(iconPixmap(c.showPassword() ? SVGIcon::visible : SVGIcon::invisible,
                                   themeColor(applicationTheme().roles.muted), QSizeF(22, 22))));
    if (_keep->isChecked() != c.keepCredentials()) _keep->setChecked(c.keepCredentials());
    _login->setEnabled(!loading);
    // Label and progress bar take turns, so one of them is shown beside the icon at a time.
    _loginLabel->setVisible(!loading);
    _progress->setVisible(loading);
}

} // namespace calvoro

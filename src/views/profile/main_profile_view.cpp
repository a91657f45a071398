/*
 * Lays out the account page and keeps it in step with its controller. Construction builds the bar
 * and the scrolling column once, wires the buttons and links to the controller, then fills in the
 * changing parts. From then on each change signal runs the same refresh, which rewrites the title,
 * greeting, logo and logout button from the controller's current values. The other texts are set
 * once, while the widgets are built.
 */
#include "views/profile/main_profile_view.h"

#include "app/i18n/l10n.h"
#include "app/services/update/version_number.h"
#include "base/log.h"
#include "views/kit/keyboard_reach.h"
#include "views/kit/kit_styles.h"
#include "views/kit/kit_theme.h"
#include "views/kit/legal_line.h"
#include "views/profile/main_profile_controller.h"
#include "views/settings/settings_page.h"
#include "views/shell/screen_page.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace calvoro {
namespace {

// A button of the page's column, 40 high and at least 200 wide, in the theme's font.
QPushButton* columnButton(const QString& text, const QString& objectName, const ButtonStyle& style,
                          QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setMinimumSize(200, 40);
    button->setFont(themeFont(TextRole::body));
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    style.applyTo(*button);
    makeKeyboardReachable(button, FocusMark::Own);
    return button;
}

// The outlined button: the primary colour on the page, a thin outline.
QPushButton* outlinedButton(const QString& text, const QString& objectName, QWidget* parent) {
    return columnButton(text, objectName, kit_styles::outlinedButton(), parent);
}

// The raised button: the primary colour on a low container lifted by a shadow.
QPushButton* raisedButton(const QString& text, const QString& objectName, QWidget* parent) {
    const CalvoroTheme& theme = applicationTheme();
    QPushButton* button = columnButton(text, objectName, kit_styles::raisedButton(), parent);
    // The button takes ownership of the effect when it is set below.
    auto* shadow = new QGraphicsDropShadowEffect(button);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    QColor shade = themeColor(theme.colorScheme.shadow);
    // 60 of 255 leaves the shadow colour at about a quarter of full strength.
    shade.setAlpha(60);
    shadow->setColor(shade);
    button->setGraphicsEffect(shadow);
    return button;
}

} // namespace

// The controller is a child of the view and is deleted with it, which is why the logout it starts
// must not depend on either.
MainProfileView::MainProfileView(ProfileServices services, QWidget* parent)
    : QWidget(parent), _controller(new MainProfileController(std::move(services), this)) {
    setObjectName(QStringLiteral("mainProfileView"));
    // Without this the window colour set in the palette below would not be painted by a child
    // widget.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, themeColor(applicationTheme().colorScheme.surface));
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_buildBar());
    layout->addWidget(_buildColumn(), 1);
    // Both builders must have run by now, since these calls chain their widgets: settings,
    // absence, logout, then the legal links.
    setTabOrder(_settings, _absence);
    setTabOrder(_absence, _logout);
    setTabOrder(_logout, _legal);

    connect(_settings, &QToolButton::clicked, _controller, &MainProfileController::openSettings);
    connect(_absence, &QPushButton::clicked, _controller, &MainProfileController::openAbsenceSettings);
    connect(_logout, &QPushButton::clicked, this, &MainProfileView::_logOut);
    connect(_legal, &QLabel::linkActivated, this, &MainProfileView::openLegalLink);
    connect(_controller, &MainProfileController::changed, this, &MainProfileView::_refresh);
    // The signal reports later changes only, so the first contents are filled in by hand, once all
    // the widgets exist.
    _refresh();
}

MainProfileView::~MainProfileView() = default;

// Leaves the title empty for the refresh to fill.
QWidget* MainProfileView::_buildBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("profileBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 12, 8);
    row->setSpacing(8);
    _title = new QLabel(bar);
    _title->setObjectName(QStringLiteral("profileTitle"));
    _title->setFont(themeFont(TextRole::pageTitle));
    setTextColor(*_title, themeColor(applicationTheme().colorScheme.onSurface));
    // The stretch gives the title all the spare width and so keeps the settings button at the
    // right edge.
    row->addWidget(_title, 1);
    _settings = settingsIconButton(SVGIcon::cog, _controller->texts().settings(), bar, 24);
    _settings->setObjectName(QStringLiteral("profileSettingsButton"));
    _settings->setFixedSize(40, 40);
    row->addWidget(_settings);
    return bar;
}

QWidget* MainProfileView::_buildColumn() {
    const L10n& t = _controller->texts();
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("profileScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the width of the view, which lets the greeting wrap; with the horizontal
    // bar off, wider content could not be scrolled to.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The column's controls are the stops; the area around them is none.
    _scroll->setFocusPolicy(Qt::NoFocus);
    auto* column = new QWidget(_scroll);
    column->setObjectName(QStringLiteral("profileColumn"));
    column->setAutoFillBackground(false);
    _scroll->viewport()->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(20);
    // This stretch and the one after the absence button share the spare height equally: greeting,
    // logo and absence button float in the middle, while logout, legal line and version stay at
    // the bottom. When the page is too low both shrink to nothing and the column scrolls.
    layout->addStretch(1);

    _greeting = new QLabel(column);
    _greeting->setObjectName(QStringLiteral("profileGreeting"));
    _greeting->setFont(themeFont(TextRole::greeting));
    _greeting->setWordWrap(true);
    _greeting->setAlignment(Qt::AlignCenter);
    setTextColor(*_greeting, themeColor(applicationTheme().colorScheme.onSurface));
    layout->addWidget(_greeting);

    _logo = new QLabel(column);
    _logo->setObjectName(QStringLiteral("profileLogo"));
    // The fixed square keeps the layout still when the logo changes or gives way to the icon.
    _logo->setFixedSize(kLogoSize, kLogoSize);
    _logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(_logo, 0, Qt::AlignHCenter);

    _absence = outlinedButton(t.configureAbsence(), QStringLiteral("profileConfigureAbsence"), column);
    layout->addWidget(_absence, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    _logout = raisedButton(t.logout(), QStringLiteral("profileLogout"), column);
    layout->addWidget(_logout, 0, Qt::AlignHCenter);

    _buildLegalLine(column);
    layout->addWidget(_legal);

    _version = new QLabel(QStringLiteral("Version ") + kBuildVersion, column);
    _version->setObjectName(QStringLiteral("profileVersion"));
    _version->setFont(themeFont(TextRole::caption));
    _version->setAlignment(Qt::AlignCenter);
    setTextColor(*_version, themeColor(applicationTheme().colorScheme.outline));
    layout->addWidget(_version);

    // The column's layout has to be in place before this call, as QScrollArea requires; the scroll
    // area owns the column afterwards.
    _scroll->setWidget(column);
    return _scroll;
}

void MainProfileView::_buildLegalLine(QWidget* parent) {
    const L10n& t = _controller->texts();
    const QColor primary = themeColor(applicationTheme().colorScheme.primary);
    _legal = new LegalLine(parent);
    _legal->setObjectName(QStringLiteral("profileLegalLine"));
    _legal->setFont(themeFont(TextRole::body));
    setTextColor(*_legal, themeColor(applicationTheme().colorScheme.outline));
    // The line is rich text, so the plain words are escaped to keep characters such as "&" or "<"
    // from being read as markup. The identifiers "terms" and "privacy" come back through
    // linkActivated and must match those tested in openLegalLink.
    const QStringList words = {t.find().toHtmlEscaped(),
                               t.our().toHtmlEscaped(),
                               LegalLine::link(QStringLiteral("terms"), primary, t.termsOfUse()),
                               t.and_().toHtmlEscaped(),
                               LegalLine::link(QStringLiteral("privacy"), primary, t.privacyPolicy()),
                               t.of().toHtmlEscaped(),
                               t.calvoro().toHtmlEscaped()};
    _legal->setText(words.join(QLatin1Char(' ')));
    // The same seven pieces in the same order, but without markup or escapes, so that a screen
    // reader gets plain words. A change to the visible line has to be made here as well.
    _legal->setAccessibleName(
        QStringList{t.find(), t.our(), t.termsOfUse(), t.and_(), t.privacyPolicy(), t.of(), t.calvoro()}.join(
            QLatin1Char(' ')));
}

// Any other identifier is ignored.
void MainProfileView::openLegalLink(const QString& link) {
    if (link == QLatin1String("terms"))
        _controller->openTermsOfUse();
    else if (link == QLatin1String("privacy"))
        _controller->openPrivacyPolicy();
}

void MainProfileView::_logOut() {
    // The sequence runs on when this page goes; it holds nothing of it.
    runScreenTask(_controller->handleLogoutButton());
}

// Safe to repeat at any time, since it derives everything from the controller and keeps nothing
// between runs.
void MainProfileView::_refresh() {
    const MainProfileController& c = *_controller;
    _title->setText(c.title());
    _title->setAccessibleName(c.title());
    _greeting->setText(c.greeting());
    _greeting->setAccessibleName(c.greeting());

    QPixmap logo;
    const std::optional<QByteArray>& bytes = c.logoData();
    // Missing or empty bytes mean there is no logo and pass silently; only bytes that fail to
    // decode are logged. In each of these cases the pixmap stays null and the user icon below
    // takes its place.
    if (bytes && !bytes->isEmpty() && !logo.loadFromData(*bytes))
        Log::warning(logcat::ui(), QStringLiteral("the company logo does not read"));
    if (logo.isNull()) {
        _logo->setPixmap(iconPixmap(SVGIcon::user,
                                    themeColor(applicationTheme().colorScheme.onSurfaceVariant),
                                    QSizeF(kLogoSize, kLogoSize)));
    } else {
        // The whole logo fits inside the square without distortion: a 200 by 100 image becomes 40
        // by 20, centred by the label's alignment.
        _logo->setPixmap(logo.scaled(kLogoSize, kLogoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    // Disabled from the press until the sequence ends, matching the controller's own refusal of a
    // second run.
    _logout->setEnabled(!c.isLoggingOut());
}

} // namespace calvoro

/*
 * Lays out the frame that the screens share and gives them their texts, fonts and main button. A
 * derived page receives an empty body and installs its own layout there, while the title bar stays
 * outside it. Texts come from the services' locale and fonts from the application theme, both read
 * at the time of the call, so a label already filled keeps what it was given.
 */
#include "views/shell/screen_page.h"

#include "views/kit/keyboard_reach.h"
#include "views/kit/kit_styles.h"

#include "app/i18n/l10n.h"
#include "views/kit/kit_theme.h"
#include "views/shell/app_routes.h"
#include "views/shell/shell_services.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace calvoro {

ScreenPage::ScreenPage(const ShellServices& services, CustomActionBarWindow::Options bar, QWidget* parent)
    : QWidget(parent), _services(services) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _titleBar = new CustomActionBarWindow(services.window, std::move(bar), this);
    layout->addWidget(_titleBar);
    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("screenBody"));
    // A plain child widget paints no background of its own by default; with auto-fill it uses the
    // palette's Window colour, set below.
    _body->setAutoFillBackground(true);
    QPalette palette = _body->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(applicationTheme().colorScheme.surface));
    _body->setPalette(palette);
    layout->addWidget(_body, 1);
}

const L10n& ScreenPage::texts() const {
    return lookupL10n(_services.locale);
}

// Walks up from the parent at each call, so the answer follows the page's present place in the
// widget tree.
AppRouter* ScreenPage::router() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* router = qobject_cast<AppRouter*>(w)) return router;
    return nullptr;
}

QFont themeFont(TextRole role) {
    const CalvoroTheme& theme = applicationTheme();
    const TextRoleStyle& style = theme.textRole(role);
    QFont font(theme.fontFamily);
    font.setPixelSize(style.pixelSize);
    font.setWeight(static_cast<QFont::Weight>(style.weight));
    return font;
}

QPushButton* primaryButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setMinimumSize(200, 40);
    button->setFont(themeFont(TextRole::body));
    button->setCursor(Qt::PointingHandCursor);
    kit_styles::primaryButton().applyTo(*button);
    makeKeyboardReachable(button, FocusMark::Own);
    return button;
}

} // namespace calvoro

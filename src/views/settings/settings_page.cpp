/*
 * Builds the common frame of a settings page and the pieces its subclasses share: cards, icon
 * buttons and a way to run tasks nobody awaits. A subclass adds its cards to content() once this
 * constructor has run. The back arrow, Escape and the mouse's back button meet in goBack(), which
 * pops the router's stack; only Escape is offered to escapeHandled() first.
 */
#include "views/settings/settings_page.h"

#include "app/i18n/l10n.h"
#include "base/log.h"
#include "views/kit/kit_styles.h"
#include "views/kit/kit_theme.h"
#include "views/shell/app_routes.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace calvoro {
namespace {

// Takes the task by value, so the coroutine's frame owns it until it finishes. Only errors derived
// from std::exception are caught.
QCoro::Task<> runSettingLogged(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        Log::warning(logcat::ui(), QStringLiteral("settings: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace

void runScreenTask(QCoro::Task<> task) {
    // A QCoro task starts at once and keeps running after its Task object is gone, so it may be
    // unfinished when this returns. Whatever it touches must outlive it or be guarded.
    QCoro::Task<> running = runSettingLogged(std::move(task));
}

SettingsPage::SettingsPage(const ShellServices& services, const QString& title, QWidget* parent)
    : ScreenPage(services, CustomActionBarWindow::Options{.onClose = hideWindowToTrayOnClose()}, parent) {
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(16, 8, 16, 16);
    layout->setSpacing(12);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    _back = settingsIconButton(SVGIcon::next, texts().back(), body(), 20);
    _back->setObjectName(QStringLiteral("settingsBack"));
    // The next arrow turned round: the icon set has no arrow of its own for back.
    const QColor iconColor = themeColor(applicationTheme().colorScheme.onSurfaceVariant);
    _back->setIcon(QIcon(QPixmap::fromImage(
        iconPixmap(SVGIcon::next, iconColor, QSizeF(20, 20)).toImage().mirrored(true, false))));
    bar->addWidget(_back);
    _title = new QLabel(title, body());
    _title->setObjectName(QStringLiteral("settingsTitle"));
    _title->setFont(themeFont(TextRole::pageTitle));
    _title->setAccessibleName(title);
    bar->addWidget(_title, 1);
    layout->addLayout(bar);
    _content = new QVBoxLayout;
    _content->setSpacing(12);
    layout->addLayout(_content);
    // Takes up the spare height, so the cards stay together at the top.
    layout->addStretch(1);
    connect(_back, &QToolButton::clicked, this, &SettingsPage::goBack);
}

void SettingsPage::goBack() {
    // pop() does nothing on the last page. Unlike AppRouter::back(), this path does not look at
    // the page's kRefusesBack property.
    if (AppRouter* r = router()) r->pop();
}

void SettingsPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (!escapeHandled()) goBack();
        // Accepted in both cases, so Escape does not travel on to the parent widget.
        event->accept();
        return;
    }
    ScreenPage::keyPressEvent(event);
}

void SettingsPage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton) {
        goBack();
        event->accept();
        return;
    }
    ScreenPage::mousePressEvent(event);
}

QWidget* settingsCard(QWidget* parent, const QString& objectName) {
    auto* card = new QWidget(parent);
    card->setObjectName(objectName);
    kit_styles::settingsCard().applyTo(*card);
    return card;
}

QToolButton* settingsIconButton(SVGIcon icon, const QString& accessibleName, QWidget* parent, int iconSize) {
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon(iconPixmap(icon, themeColor(applicationTheme().colorScheme.onSurfaceVariant),
                                     QSizeF(iconSize, iconSize))));
    button->setIconSize(QSize(iconSize, iconSize));
    // The button stays 36 square whatever the icon: a 20 icon leaves 8 on each side.
    button->setFixedSize(36, 36);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    kit_styles::settingsIconButton().applyTo(*button);
    return button;
}

} // namespace calvoro

#include "views/settings/settings_view.h"

#include "app/i18n/l10n.h"
#include "views/kit/kit_theme.h"
#include "views/shell/app_routes.h"
#include "views/shell/shell_services.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace calvoro {
namespace {

// A press and release of the left button anywhere on a settings row is a press of its
// arrow: the row is the target a user aims at, the arrow only marks it.
class RowPress final : public QObject {
public:
    RowPress(QWidget* row, QToolButton* arrow) : QObject(row), _row(row), _arrow(arrow) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            _pressed = mouse->button() == Qt::LeftButton;
            return _pressed;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const bool click = _pressed && mouse->button() == Qt::LeftButton &&
                               _row->rect().contains(mouse->position().toPoint());
            _pressed = false;
            if (click) _arrow->click();
            return click;
        }
        return false;
    }

private:
    QWidget* _row;
    QToolButton* _arrow;
    bool _pressed = false;
};

} // namespace

SettingsView::SettingsView(const ShellServices& services, QWidget* parent)
    : SettingsPage(services, lookupL10n(services.locale).settings(), parent) {
    setObjectName(QStringLiteral("settingsView"));
    const L10n& t = texts();
    _callSettings = _buildSettingsItem(SVGIcon::phone, t.callSettings(), QLatin1String(kCallSettingsRoute));
    _devicesSettings =
        _buildSettingsItem(SVGIcon::volume_level_high, t.peripherals(), QLatin1String(kDevicesSettingsRoute));
    setTabOrder(backButton(), _callSettings);
    setTabOrder(_callSettings, _devicesSettings);
}

QToolButton* SettingsView::_buildSettingsItem(SVGIcon icon, const QString& text, const QString& route) {
    QWidget* card = settingsCard(body(), QStringLiteral("settingsItem_") + route);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 10, 10, 10);
    row->setSpacing(16);
    auto* picture = new QLabel(card);
    picture->setPixmap(
        iconPixmap(icon, QColor::fromRgba(applicationTheme().colorScheme.onSurfaceVariant), QSizeF(24, 24)));
    row->addWidget(picture);
    auto* label = new QLabel(text, card);
    label->setFont(themeFont(TextRole::label));
    row->addWidget(label, 1);
    QToolButton* arrow = settingsIconButton(SVGIcon::next, text, card);
    arrow->setObjectName(QStringLiteral("settingsNext_") + route);
    row->addWidget(arrow);
    content()->addWidget(card);
    card->setCursor(Qt::PointingHandCursor);
    card->installEventFilter(new RowPress(card, arrow));
    connect(arrow, &QToolButton::clicked, this, [this, route] {
        if (AppRouter* r = router()) r->go(QStringLiteral("/home/settings/") + route);
    });
    return arrow;
}

} // namespace calvoro

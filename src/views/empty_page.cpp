/*
 * Stacks a CustomActionBarWindow over a blank widget that takes all the remaining height, with no
 * margins or spacing between them.
 */
#include "views/empty_page.h"

#include "views/kit/custom_action_bar_window.h"
#include "views/kit/kit_theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace calvoro {

EmptyPage::EmptyPage(WindowHost& window, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("emptyPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new CustomActionBarWindow(window, {}, this));
    auto* page = new QWidget(this);
    // A plain child QWidget does not paint its palette's window colour by itself, so auto-fill is
    // needed here.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(applicationTheme().colorScheme.surface));
    page->setPalette(palette);
    layout->addWidget(page, 1);
}

} // namespace calvoro

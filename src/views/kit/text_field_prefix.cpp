/*
 * Lays out a single icon label; its picture is drawn at construction, so the colour and size given
 * then are final.
 */
#include "views/kit/text_field_prefix.h"

#include "views/kit/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace calvoro {

TextFieldPrefix::TextFieldPrefix(SVGIcon icon, QWidget* parent, const QColor& color, int iconSize)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kSideSpace, 0, kSideSpace, 0);
    auto* label = new QLabel(this);
    label->setPixmap(iconPixmap(icon, color, QSizeF(iconSize, iconSize)));
    layout->addWidget(label);
}

} // namespace calvoro

#pragma once

#include "app/theme/svg_icon.h"
#include "views/kit/kit_theme.h"

#include <QWidget>

namespace calvoro {

// What the login form puts in front of a text field: the icon with 15 logical pixels
// on its left and right and none above or below.
class TextFieldPrefix final : public QWidget {
public:
    static constexpr int kSideSpace = 15;
    explicit TextFieldPrefix(SVGIcon icon, QWidget* parent = nullptr,
                             const QColor& color = themeColor(applicationTheme().colorScheme.onSurface),
                             int iconSize = 20);
};

} // namespace calvoro

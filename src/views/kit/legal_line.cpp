/*
 * Shows rich text whose links report a key, and hands Tab focus on to the links inside.
 */
#include "views/kit/legal_line.h"

#include <QColor>
#include <QFocusEvent>

namespace calvoro {

LegalLine::LegalLine(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::RichText);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
}

QString LegalLine::link(const QString& key, const QColor& color, const QString& text) {
    // Key and text are escaped, so a label with & or < stays text. One arg() call fills all three
    // places, so a %1 inside the text is not replaced in turn.
    return QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none;\">%3</a>")
        .arg(key.toHtmlEscaped(), color.name(), text.toHtmlEscaped());
}

void LegalLine::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    if (event->reason() == Qt::TabFocusReason) focusNextPrevChild(true);
    if (event->reason() == Qt::BacktabFocusReason) focusNextPrevChild(false);
}

} // namespace calvoro

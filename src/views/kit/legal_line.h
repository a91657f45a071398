#pragma once

#include <QLabel>

namespace calvoro {

// A line of text holding links: Tab into it lands on its first link (Shift+Tab on its
// last), so the line is never a stop where nothing is marked; each link is a Tab stop
// of its own, opened by Enter, and reported by linkActivated (nothing opens by itself).
class LegalLine final : public QLabel {
    Q_OBJECT
public:
    explicit LegalLine(QWidget* parent = nullptr);

    // A link of the line: `text` shown in `color`, reported as `key`.
    static QString link(const QString& key, const QColor& color, const QString& text);

protected:
    void focusInEvent(QFocusEvent* event) override;
};

} // namespace calvoro

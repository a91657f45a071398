#pragma once

#include "app/theme/calvoro_themes.h"
#include "views/kit/overlay.h"

#include <QMargins>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace calvoro {

// How a dialog card looks: its box, its texts and its text buttons.
struct DialogCardStyle {
    int cornerRadius = 24;
    int width = 340;
    // None: as high as its content.
    std::optional<int> height;
    QMargins padding{24, 24, 24, 16};
    QRgb background = 0;
    TextStyle title;
    TextStyle text;
    QRgb buttonText = 0;

    // The application's dialogs: the theme's high surface and primary colour.
    static DialogCardStyle standard();
};

struct DialogButton {
    QString text;
    QString objectName;
    std::function<void()> onPressed;
};

// What a dialog card shows, top to bottom: the title, the text, a body of the
// caller's, then the buttons in the order given.
struct DialogCardContent {
    QString objectName;
    QString title;
    QString text;
    // Below the text; it takes the free height of a card of fixed height.
    std::unique_ptr<QWidget> body;
    std::vector<DialogButton> buttons;
    // Horizontal: one row at the right; vertical: one under the other, at the right.
    Qt::Orientation buttonsOrientation = Qt::Horizontal;
};

// A dialog's card. Its buttons only call back: whoever opened the card closes it
// through the overlay's handle.
class DialogCard final : public QWidget {
    Q_OBJECT
public:
    DialogCard(DialogCardContent content, const DialogCardStyle& style);

    QLabel* titleLabel() const { return _title; }
    QLabel* textLabel() const { return _text; }
    QWidget* body() const { return _body; }
    int buttonCount() const { return int(_buttons.size()); }
    QPushButton* button(int index) const;
    void setButtonsEnabled(bool enabled);

private:
    QLabel* _title = nullptr;
    QLabel* _text = nullptr;
    QWidget* _body = nullptr;
    std::vector<QPushButton*> _buttons;
};

// Opens a card over the window that `context` lies in; the first button takes the focus.
OverlayHandle openDialog(QWidget& context, DialogCardContent content,
                         const DialogCardStyle& style = DialogCardStyle::standard(),
                         OverlayOptions options = {});

} // namespace calvoro

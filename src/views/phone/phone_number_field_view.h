#pragma once

#include <QLineEdit>

namespace calvoro {

class DialNumberController;
class FocusNode;

// The dial pad's number field: one line, no frame, centred in the primary colour, 30 px
// in a window wider than high and 40 px otherwise. It shows the controller's number and
// reports its own edits, selection and focus there.
class PhoneNumberFieldView final : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kLandscapeSize = 30;
    static constexpr int kPortraitSize = 40;

    PhoneNumberFieldView(DialNumberController& number, FocusNode& focus, QWidget* parent = nullptr);
    int fontPixelSize() const { return font().pixelSize(); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _fromController();
    void _toController();
    void _fitFont();

    DialNumberController& _number;
    FocusNode& _focus;
    bool _applying = false;
};

} // namespace calvoro

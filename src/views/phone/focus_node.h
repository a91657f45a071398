#pragma once

#include <QObject>

namespace calvoro {

// Whether a field has the keyboard focus, and the requests to give or take it, held
// apart from the field's widget so that the field's owner can ask for focus before or
// without a widget.
class FocusNode final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool hasFocus() const { return _hasFocus; }
    // The widget reports its focus here.
    void setHasFocus(bool focus) {
        if (focus == _hasFocus) return;
        _hasFocus = focus;
        Q_EMIT focusChanged(focus);
    }
    void requestFocus() { Q_EMIT focusRequested(); }
    void unfocus() {
        if (_hasFocus) Q_EMIT unfocusRequested();
    }

Q_SIGNALS:
    void focusChanged(bool focus);
    void focusRequested();
    void unfocusRequested();

private:
    bool _hasFocus = false;
};

} // namespace calvoro

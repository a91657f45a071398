#pragma once

#include <QString>

class QAbstractButton;
class QWidget;

namespace calvoro {

// Makes a button a control of the keyboard as much as of the mouse: reached by Tab,
// pressed by Enter as by Space, and marked in the theme's focus colour while the
// keyboard holds it (a click does not mark it). The mark is a rule added to the
// button's own style sheet, so set that sheet first.
// A button filled with the primary colour (the focus colour would not show on it)
// takes a white inner ring on a darker fill instead; one whose sheet already styles
// [keyboardFocus="true"] keeps its own mark.
enum class FocusMark { Ring, OnFill, Own };
void makeKeyboardReachable(QAbstractButton* button, FocusMark mark = FocusMark::Ring);

// The rule that marks a widget held by the keyboard, for a selector such as
// "QPushButton#loginButton".
QString keyboardFocusRule(const QString& selector, FocusMark mark = FocusMark::Ring);

} // namespace calvoro

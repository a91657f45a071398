#pragma once

#include "app/theme/color_scheme_generated.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class QWidget;

namespace calvoro {

// One text style: what is not set falls back on the toolkit's default.
struct TextStyle {
    QString family;
    int weight = 400; // CSS weight, 100 to 900
    std::optional<qreal> size;
    std::optional<qreal> letterSpacing;
    std::optional<QRgb> color;

    // The style as a Qt font (points for the size, absolute letter spacing).
    QFont font() const;
};

struct TextTheme {
    TextStyle displayLarge, displayMedium, displaySmall;
    TextStyle headlineLarge, headlineMedium, headlineSmall;
    TextStyle titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall;
    TextStyle labelLarge;
    std::optional<TextStyle> labelMedium; // none of its own: the toolkit's default
    TextStyle labelSmall;
};

// Where a widget's colour depends on whether it is selected.
struct SelectedColors {
    QRgb selected;
    QRgb unselected;
};

// The screens' text roles, each a size in logical pixels and a weight in the theme's
// family (the text theme above sizes nothing).
enum class TextRole {
    brand,       // the product's name on the welcome
    display,     // a full-window message's title
    greeting,    // the profile's greeting
    headline,    // a page-wide line (not found, the update's restart)
    pageTitle,   // a page's title
    heading,     // a signed-out screen's heading
    label,       // a row's or a field's text
    labelStrong, // a group's name, the login's action
    body,        // buttons, choices, notes
    bodyStrong,  // a text button that stands alone
    caption,     // a field's caption, the version
    fieldError,  // the line under a field in error
    small,       // the rail's user name
    ribbon,      // the version ribbon
};
inline constexpr std::size_t kTextRoleCount = std::size_t(TextRole::ribbon) + 1;

struct TextRoleStyle {
    int pixelSize = 0;
    int weight = 500; // CSS weight
};

// The screens' colours, named for what they mean (ARGB).
struct ColorRoles {
    QRgb accept;      // answering, calling, a call button in a row
    QRgb hangUp;      // ending a call
    QRgb hold;        // putting a call on hold
    QRgb resume;      // taking a held call back
    QRgb disabled;    // a call action that cannot be taken
    QRgb photoFill;   // behind a missing photo
    QRgb onPhotoFill; // the user icon on it
    QRgb notListened; // a voice message not listened to yet
    QRgb synced;      // a directory entry kept in the phone's contacts
    QRgb unsynced;    // one that is not
    QRgb answered;    // a placed call that was answered
    QRgb failed;      // a call that was missed, busy or failed
    QRgb callBack;    // what a swipe to call back uncovers
    QRgb onCallBack;
    QRgb raised;  // the light face of raised buttons and title bars
    QRgb muted;   // their captions, secondary icons
    QRgb warning; // a field's error on the login's dark card
    QRgb faint;   // a quiet line on the login (its legal links)
    QRgb scrim;   // under a dialog
    QRgb ribbon;  // the version ribbon's band
    struct {
        QRgb start; // bottom left
        QRgb end;   // top right
    } brandGradient;
};

// The application's one theme: colours, fonts and metrics, the palette they make and the
// style-sheet fragments the screens' widgets take.
struct CalvoroTheme {
    bool material3 = true;
    GeneratedColorScheme colorScheme;
    QString fontFamily;
    QRgb hoverColor;
    QRgb focusColor;
    QRgb iconColor;
    TextTheme textTheme;
    ColorRoles roles;
    std::array<TextRoleStyle, kTextRoleCount> textRoles;
    const TextRoleStyle& textRole(TextRole role) const { return textRoles[std::size_t(role)]; }

    struct {
        bool thumbAlwaysVisible;
        QRgb thumbColor;
        int crossAxisMargin;
    } scrollbar;
    struct {
        SelectedColors thumb;
        SelectedColors track;
        SelectedColors trackOutline;
    } switchTheme;
    SelectedColors radioFill;
    struct {
        int cornerRadius;
        TextStyle headingText;
    } dataTable;
    QRgb drawerBackground;
    struct {
        QRgb background;
        QRgb iconColor;
        TextStyle titleText;
    } appBar;

    QPalette palette;
    // Qt style sheets of the widgets that stand for the toolkit's components.
    struct {
        QString switchToggle; // a QCheckBox drawn as a switch (class "switch")
        QString radioButton;
        QString scrollBar;
        QString table;
        QString appBar;     // a QToolBar or QWidget with the object name "appBar"
        QString sideDrawer; // a QWidget with the object name "sideDrawer"
    } styleSheets;

    // Every fragment joined, for QApplication::setStyleSheet.
    QString styleSheet() const;
};

class CalvoroThemes {
public:
    CalvoroThemes() = delete;

    static constexpr QRgb kSeedColor = 0xFF0984E3;
    static constexpr qreal kColumnModeMinWidth = 784;

    // A new theme; every call builds the same one.
    static CalvoroTheme buildTheme();
    // The text styles the theme starts from, in the family "Inter"; the theme's own
    // family replaces it, so Inter is never fetched nor drawn.
    static const TextTheme& fallbackTextTheme();
    // The login screens' layout: a card above 784 logical pixels (784 itself is not).
    static bool isColumnMode(qreal width);
    static bool isColumnMode(const QWidget& widget);
    // Adds the bundled Nunito files to the application's fonts (once; needs a
    // QGuiApplication) and gives the families they hold.
    static QStringList loadFonts();
};

} // namespace calvoro

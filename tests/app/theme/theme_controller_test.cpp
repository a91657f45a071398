/*
 * Checks how ThemeController turns an ini file into a theme mode and an optional primary colour. A
 * parameter table supplies the file's bytes and the expected values, and each case also compares
 * the file before and after to show that loading does not write. Further tests cover a missing
 * file, the deferred load started by initState and the location of the user's file.
 */
#include "app/theme/theme_controller.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace calvoro;

namespace {

struct PreferencesCase {
    const char* label;
    QByteArray ini; // the preferences file as the user's system holds it
    ThemeMode mode;
    std::optional<QColor> color;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const PreferencesCase& c, std::ostream* os) {
    *os << c.label;
}

class ThemeControllerPreferences : public testing::TestWithParam<PreferencesCase> {};

TEST_P(ThemeControllerPreferences, GivesTheStoredValuesAndWritesNothing) {
    const PreferencesCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Calvoro.ini"));
    {
        // The block closes the file, so content and modification time are final before the time is
        // taken below.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.ini);
    }
    const QDateTime written = QFileInfo(path).lastModified();

    {
        // The controller is destroyed before the file is compared, so a write as late as its
        // destructor would be noticed too.
        ThemeController controller(path);
        QSignalSpy spy(&controller, &ThemeController::changed);
        controller._loadData();
        // One signal is expected per load, even in the cases where the loaded values equal the
        // initial ones.
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(controller.themeMode(), c.mode);
        EXPECT_EQ(controller.primaryColor().has_value(), c.color.has_value());
        // A mismatch is already reported above; this condition only keeps an empty optional from
        // being dereferenced.
        if (c.color && controller.primaryColor()) {
            EXPECT_EQ(controller.primaryColor()->rgba(), c.color->rgba());
        }
    }

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), c.ini);
    EXPECT_EQ(QFileInfo(path).lastModified(), written);
}

// As an unsigned number this is 4278190335; less 4294967296 it is -16776961. Both spellings appear
// in the table and must give this colour.
const QColor kBlue = QColor::fromRgba(0xFF0000FF);

// Unknown or differently cased mode names fall back to system. A colour that is no number, or is
// 4294967296 and so one above the largest 32-bit value, counts as not set. The labels become test
// names, so they must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    ThemeController, ThemeControllerPreferences,
    testing::Values(
        PreferencesCase{"dark", "[General]\ntheme_mode=dark\n", ThemeMode::dark, std::nullopt},
        PreferencesCase{"light", "[General]\ntheme_mode=light\n", ThemeMode::light, std::nullopt},
        PreferencesCase{"otherCase", "[General]\ntheme_mode=Dark\n", ThemeMode::system, std::nullopt},
        PreferencesCase{"unknownName", "[General]\ntheme_mode=night\n", ThemeMode::system, std::nullopt},
        PreferencesCase{"nothingStored", "", ThemeMode::system, std::nullopt},
        PreferencesCase{"opaqueBlue", "[General]\nprimary_color=4278190335\ntheme_mode=dark\n",
                        ThemeMode::dark, kBlue},
        // The same colour as a signed 32-bit integer.
        PreferencesCase{"signedBlue", "[General]\nprimary_color=-16776961\n", ThemeMode::system, kBlue},
        PreferencesCase{"translucent", "[General]\nprimary_color=2130706687\n", ThemeMode::system,
                        QColor::fromRgba(0x7F0000FF)},
        PreferencesCase{"notANumber", "[General]\nprimary_color=blue\n", ThemeMode::system, std::nullopt},
        PreferencesCase{"tooLarge", "[General]\nprimary_color=4294967296\n", ThemeMode::system,
                        std::nullopt}),
    [](const testing::TestParamInfo<PreferencesCase>& info) { return std::string(info.param.label); });

TEST(ThemeController, MissingFileGivesTheSystemModeAndNoColourAndCreatesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Calvoro/Calvoro.ini"));
    ThemeController controller(path);
    controller._loadData();
    EXPECT_EQ(controller.themeMode(), ThemeMode::system);
    EXPECT_FALSE(controller.primaryColor().has_value());
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(ThemeController, LoadsOnceTheEventLoopComesBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Calvoro.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\ntheme_mode=dark\n");
    // This QFile lives until the end of the test, so it is closed by hand; otherwise the text
    // could still sit in its buffer when the controller reads.
    file.close();

    ThemeController controller(path);
    QSignalSpy spy(&controller, &ThemeController::changed);
    controller.initState();
    EXPECT_EQ(controller.themeMode(), ThemeMode::system); // not before the first frame
    // wait runs the event loop, in which the deferred load takes place, and returns as soon as the
    // signal comes; 5000 ms is only the upper limit.
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(controller.themeMode(), ThemeMode::dark);
}

TEST(ThemeController, UserFileIsCalvoroIni) {
    EXPECT_TRUE(ThemeController::userSettingsFile().endsWith(QStringLiteral("Calvoro/Calvoro.ini")))
        << ThemeController::userSettingsFile().toStdString();
}

} // namespace

/*
 * Checks how the runner prepares the command line and decides whether a display can be used before
 * Qt starts. The argument cases are a plain input and output table. The display cases change
 * process-wide environment variables, so their fixture saves these first and puts them back
 * afterwards.
 */
#include "runner/arguments.h"
#include "runner/display_check.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

struct ArgumentsCase {
    const char* name;
    QStringList given;
    QStringList expected;
};

class EntryArguments : public ::testing::TestWithParam<ArgumentsCase> {};

// The given arguments stay as they are, and one --tel= copy of the first link goes at the end:
// "tel:1", "x", "tel:2" gains only "--tel=tel:1". The scheme matches in any case but only at the
// start of an argument, so "hotel:x" adds nothing.
TEST_P(EntryArguments, AddOneTelArgumentForTheFirstLinkAlone) {
    EXPECT_EQ(entryArguments(GetParam().given), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntryArguments,
    ::testing::Values(ArgumentsCase{"none", {}, {}}, ArgumentsCase{"plain", {"a", "b"}, {"a", "b"}},
                      ArgumentsCase{"link", {"tel:0612"}, {"tel:0612", "--tel=tel:0612"}},
                      ArgumentsCase{"upperCase", {"TEL:0612"}, {"TEL:0612", "--tel=TEL:0612"}},
                      ArgumentsCase{"insideAWord", {"hotel:x"}, {"hotel:x"}},
                      ArgumentsCase{
                          "twoLinks", {"tel:1", "x", "tel:2"}, {"tel:1", "x", "tel:2", "--tel=tel:1"}},
                      ArgumentsCase{"afterOthers",
                                    {"--verbose", "tel:+33 6 12"},
                                    {"--verbose", "tel:+33 6 12", "--tel=tel:+33 6 12"}},
                      ArgumentsCase{"nonAscii",
                                    {QString::fromUtf8("Ünïcødé ☎"), QString::fromUtf8("tel:０６")},
                                    {QString::fromUtf8("Ünïcødé ☎"), QString::fromUtf8("tel:０６"),
                                     QString::fromUtf8("--tel=tel:０６")}}),
    [](const auto& info) { return std::string(info.param.name); });

// The display check before Qt is asked: the variables it reads, set and restored.
class DisplayCheck : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kNames)
            saved.append(qgetenv(name)), present.append(qEnvironmentVariableIsSet(name));
    }
    // Runs even after a failed assertion. A variable that was unset is unset again, not set to
    // empty.
    void TearDown() override {
        for (int i = 0; i < 3; ++i) {
            if (present[i])
                qputenv(kNames[i], saved[i]);
            else
                qunsetenv(kNames[i]);
        }
    }
    static constexpr const char* kNames[3] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    QList<QByteArray> saved;
    // Parallel to saved, because qgetenv gives an empty value for both an unset and an empty
    // variable.
    QList<bool> present;
};

TEST_F(DisplayCheck, NamesAMissingOrUnreachableDisplayAndTrustsAChosenPlatform) {
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    const auto none = missingDisplayReason();
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->contains(QStringLiteral("no display"))) << none->toStdString();
    EXPECT_TRUE(none->contains(QStringLiteral("DISPLAY is not set")));

    // Set but with no server behind it: the reason must name the display that was tried.
    qputenv("DISPLAY", ":987654");
    const auto unreachable = missingDisplayReason();
    ASSERT_TRUE(unreachable.has_value());
    EXPECT_TRUE(unreachable->contains(QStringLiteral(":987654")));

    // Choosing wayland is not enough while WAYLAND_DISPLAY is unset.
    qputenv("QT_QPA_PLATFORM", "wayland");
    EXPECT_TRUE(missingDisplayReason().has_value());
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_FALSE(missingDisplayReason().has_value());
    // The offscreen platform needs no display server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EXPECT_FALSE(missingDisplayReason().has_value());
}

} // namespace
} // namespace calvoro

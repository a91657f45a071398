/*
 * Runs the devices settings page inside a full application shell whose sound devices, storage and
 * clock are fakes, and checks that its two drop-down lists and the device manager agree. A test
 * hands a device list to start(), which builds storage, manager, services and app in that order,
 * and then navigates with the router. A choice travels from key presses on a combo box to the
 * manager and on to the stored keys, while a change in the fake device list travels back through
 * loadDevices() to the page. As time is fake, settleClock() has to run before such results are
 * read. The last suite compares grabbed pictures with baselines.
 */
#include "views/settings/devices_settings_view.h"

#include "app/managers/devices/devices_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "support/fake_audio_platform.h"
#include "support/fake_peer_connection.h"
#include "support/settings_shell_fixture.h"
#include "support/task_probe.h"
#include "views/settings/devices_settings_state.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::MediaDeviceInfo;
namespace keys = storage_keys;

MediaDeviceInfo device(const char* kind, const char* id, const char* label) {
    MediaDeviceInfo d;
    d.deviceId = QString::fromUtf8(id);
    d.kind = QLatin1String(kind);
    d.label = QString::fromUtf8(label);
    return d;
}
MediaDeviceInfo in(const char* id, const char* label) {
    return device(sip::kAudioInputKind, id, label);
}
MediaDeviceInfo out(const char* id, const char* label) {
    return device(sip::kAudioOutputKind, id, label);
}

// Reads the rows by index, so the result keeps the order on screen and a failed comparison prints
// the whole list. A box without rows gives an empty list, which is what the NoInput case expects
// of the input box.
QStringList entries(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// The devices screen over a manager on the fake sound system, everything on the fake
// clock.
class DevicesShell : public testing::ShellFixture {
protected:
    // The locale is in place before start() builds the app. SettingsShots replaces it in the gap
    // between SetUp() and its own start().
    void SetUp() override {
        ShellFixture::SetUp();
        locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
    }
    // Has to run before openPage(), runLoad() or any use of manager. Without a storedOutput the
    // storage key stays absent rather than being written with a default.
    void start(std::vector<MediaDeviceInfo> list, std::optional<QString> storedOutput = std::nullopt) {
        media.devices = std::move(list);
        // Goes into the fake store before the storage wrapper and the manager exist, so whatever
        // they read at start-up already includes it.
        if (storedOutput) store.entries.insert(keys::kLatestOutputDevice, *storedOutput);
        deviceStorage = std::make_unique<SecureStorageManager>(store, clock);
        // The manager gets pointers to the fakes, so a test can change media.devices later and the
        // next load sees the new list.
        manager =
            std::make_unique<DevicesManager>(DevicesPlatform{&media, &userMedia, &endpoints}, *deviceStorage);
        // Finishes any work queued by the construction, so the app and its page start from a
        // settled manager.
        settleClock();
        homeFactory = testing::plainHome;
        signIn();
        ShellServices s = services();
        // A plain pointer that owns nothing: the manager has to outlive the services and the app
        // built on them.
        s.devices = manager.get();
        // Moved into a member because the app is built on this object, and a local one would be
        // gone when start() returns.
        shell = std::make_unique<ShellServices>(std::move(s));
        app = new MainApp(*shell, UpdateResult{}, std::nullopt);
        // The layout makes the app a child of host, which from then on deletes it.
        host->layout()->addWidget(app);
        host->show();
        settle();
    }
    // Undoes start() from the outside in: host deletes the app, then the services go, then the
    // manager they point to. The app pointer is only cleared, since deleting it is host's task.
    // The storage and the fakes are left to the fixture's destructor and so outlast the manager.
    void TearDown() override {
        app = nullptr;
        host.reset();
        shell.reset();
        manager.reset();
        ShellFixture::TearDown();
    }
    // Gives null when the router ends on a page of another type, so callers assert on the result
    // before using it. The page is not the caller's to delete, and a pointer kept across leaving
    // the page must be fetched again.
    DevicesSettingsView* openPage() {
        router().go(QStringLiteral("/home/settings/devices_settings"));
        settle();
        return qobject_cast<DevicesSettingsView*>(router().currentPage());
    }
    // A due task can post Qt events and an event can queue further tasks, so the two are run in
    // turn. Twenty rounds is a fixed bound and not a wait for idleness: a chain that needs more
    // rounds would be cut short here.
    void settleClock() {
        for (int i = 0; i < 20; ++i) {
            clock.runDue();
            QCoreApplication::processEvents();
        }
    }
    // One run of the home screen's once-a-second poll.
    void runLoad() {
        auto p = testing::probe(manager->loadDevices());
        settleClock();
        // A fatal assertion leaves only this helper, so the calling test goes on to its own checks
        // after a load that did not finish.
        ASSERT_TRUE(p.done());
    }
    // Selects by keyboard, as a user would, because setCurrentIndex() would not count as a user's
    // choice. Home goes to row 0 and each Down moves one row, so index 2 is Home, Down, Down. Rows
    // passed on the way become current too, and an index beyond the end stops at the last row
    // instead of failing.
    void choose(QComboBox* box, int index) {
        box->setFocus(Qt::TabFocusReason);
        QTest::keyClick(box, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(box, Qt::Key_Down);
        settleClock();
    }

    // The fakes and the storage are declared before the manager that uses them: members are
    // destroyed in reverse order, so the manager goes first even if TearDown() has not reset it.
    testing::FakeMediaDevices media;
    sip::testing::FakeUserMedia userMedia{clock};
    testing::FakeAudioEndpoints endpoints{clock};
    std::unique_ptr<SecureStorageManager> deviceStorage;
    std::unique_ptr<DevicesManager> manager;
    std::unique_ptr<ShellServices> shell;
};

// One device list and what both boxes must show for it. The input and output fields are row
// numbers, with -1 for a box that has no current row.
struct ListCase {
    const char* name;
    std::vector<MediaDeviceInfo> devices;
    std::optional<QString> storedOutput;
    QStringList inputs;
    int input;
    QStringList outputs;
    int output;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure; a
// plain struct would otherwise be dumped as bytes.
void PrintTo(const ListCase& c, std::ostream* o) {
    *o << c.name;
}

class DevicesLists : public DevicesShell, public ::testing::WithParamInterface<ListCase> {};

// Rows and current index are checked separately, because a list can be complete while the wrong
// device is shown as selected.
TEST_P(DevicesLists, ShowTheManagersDevicesAndSelections) {
    const ListCase& c = GetParam();
    start(c.devices, c.storedOutput);
    DevicesSettingsView* page = openPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(entries(page->inputBox()), c.inputs);
    EXPECT_EQ(page->inputBox()->currentIndex(), c.input);
    EXPECT_EQ(entries(page->outputBox()), c.outputs);
    EXPECT_EQ(page->outputBox()->currentIndex(), c.output);
}

// Each box keeps its own kind of device in the order given: the three devices of SpeakerSelected
// split into one input row and two output rows. Nothing is stored beforehand in these cases, so
// the current rows come from the manager's own selection. The function at the end names each test
// after its case, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Devices, DevicesLists,
    ::testing::Values(
        ListCase{"NoInput", {out("spk2", "Headset_USB")}, std::nullopt, {}, -1, {"Headset_USB"}, 0},
        // The manager selects the speaker: it is listed and shown like any other output.
        ListCase{"SpeakerSelected",
                 {in("mic", "Internal Microphone"), out("spk", "Speaker"), out("usb", "USB Audio")},
                 std::nullopt,
                 {"Internal Microphone"},
                 0,
                 {"Speaker", "USB Audio"},
                 0},
        // No output is hidden by its name, and each keeps the name the system gives it.
        ListCase{"OutputsAreNeverHiddenByName",
                 {in("mic", "Internal Microphone"), out("usb", "Speakers (USB)"),
                  out("jack", "Speaker + Headphones"), out("hdmi", "HDMI")},
                 std::nullopt,
                 {"Internal Microphone"},
                 0,
                 {"Speakers (USB)", "Speaker + Headphones", "HDMI"},
                 0},
        ListCase{"EmptyLabelIsAnEarpiece",
                 {in("mic", "Internal Microphone"), out("", "")},
                 std::nullopt,
                 {"Internal Microphone"},
                 0,
                 {"Earpiece"},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DevicesShell, AChoiceReachesTheManagerAsTheUsersAndStaysAfterComingBack) {
    start({in("mic", "Internal Microphone"), in("usb_in", "USB Headset Mic"), out("ear", "Earpiece"),
           out("usb_out", "USB Headset")});
    DevicesSettingsView* page = openPage();
    ASSERT_NE(page, nullptr);
    // The manager picked the headset's microphone by itself, and coupled its output.
    ASSERT_EQ(page->inputBox()->currentText(), QStringLiteral("USB Headset Mic"));
    const QString outputBefore = manager->selectedOutput()->deviceId;
    choose(page->inputBox(), 0);
    ASSERT_TRUE(manager->selectedInput());
    EXPECT_EQ(manager->selectedInput()->deviceId, QStringLiteral("mic"));
    // Not automatic: the output is not coupled to the new input.
    EXPECT_EQ(manager->selectedOutput()->deviceId, outputBefore);
    EXPECT_EQ(store.entries.value(keys::kLatestInputDevice), QStringLiteral("mic"));
    // Picks the output that is not current, so the choice is a real change. If row 1, the headset,
    // is current, other becomes 0 and the expected id is "ear".
    const int other = page->outputBox()->currentIndex() == 0 ? 1 : 0;
    const QString otherId = other == 0 ? QStringLiteral("ear") : QStringLiteral("usb_out");
    choose(page->outputBox(), other);
    EXPECT_EQ(manager->selectedOutput()->deviceId, otherId);
    EXPECT_EQ(manager->selectedInput()->deviceId, QStringLiteral("mic"));
    EXPECT_EQ(store.entries.value(keys::kLatestOutputDevice), otherId);

    page->goBack();
    settle();
    // Qt can hold back deleteLater() while events are processed by hand, so pending deletions are
    // forced here. The page opened next then has to take its rows and selection from the manager,
    // not from leftover widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    page = openPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->inputBox()->currentText(), QStringLiteral("Internal Microphone"));
    // The row number can be compared across the two pages because the device list has not changed
    // in between.
    EXPECT_EQ(page->outputBox()->currentIndex(), other);
}

// Selection and storage part ways here: choosing the second input changes the manager's selection
// and the box, while the stored input key keeps the value it had before.
TEST_F(DevicesShell, AnInputWithoutAnIdChangesOnlyTheSelection) {
    start({in("mic", "Internal Microphone"), in("", "Line In"), out("usb_out", "USB Headset")});
    DevicesSettingsView* page = openPage();
    ASSERT_NE(page, nullptr);
    const QString storedBefore = store.entries.value(keys::kLatestInputDevice);
    choose(page->inputBox(), 1);
    ASSERT_TRUE(manager->selectedInput());
    EXPECT_EQ(manager->selectedInput()->label, QStringLiteral("Line In"));
    EXPECT_EQ(store.entries.value(keys::kLatestInputDevice), storedBefore);
    EXPECT_EQ(page->inputBox()->currentText(), QStringLiteral("Line In"));
}

TEST_F(DevicesShell, TheListsAreRefilledOnlyWhenTheManagersDevicesOrSelectionsChange) {
    start({in("mic", "Internal Microphone"), out("usb_out", "USB Headset")});
    DevicesSettingsView* page = openPage();
    ASSERT_NE(page, nullptr);
    // Later counts are compared with this one, so refills made while the page opened do not
    // matter. Three loads of an unchanged list must add 0, and the load after the new device
    // exactly 1.
    const int refills = page->state().refreshes();
    for (int i = 0; i < 3; ++i) {
        runLoad();
    }
    EXPECT_EQ(page->state().refreshes(), refills);
    // A device plugged in: the count changes, the list follows.
    media.devices.push_back(out("usb2", "Dock Audio"));
    runLoad();
    EXPECT_EQ(page->state().refreshes(), refills + 1);
    EXPECT_EQ(entries(page->outputBox()), (QStringList{"USB Headset", "Dock Audio"}));
}

// --- pictures of the settings list and the devices page -------------------------------------

struct ShotCase {
    // Serves both as the test's name and as the name of its baseline picture, so renaming a case
    // means renaming the baseline as well.
    const char* name;
    const char* location;
    QLocale::Language language;
    int width;
    int height;
};

void PrintTo(const ShotCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsShots : public DevicesShell, public ::testing::WithParamInterface<ShotCase> {};

TEST_P(SettingsShots, LookAsBaselined) {
    const ShotCase& c = GetParam();
    // Language and window size are set before start(), so the app is built in that language and
    // first shown at that size.
    locale = QLocale(c.language);
    host->resize(c.width, c.height);
    start({in("mic", "Internal Microphone"), in("usb_in", "USB Headset Mic"), out("spk", "Speaker"),
           out("usb_out", "USB Headset")});
    router().go(QString::fromLatin1(c.location));
    settle();
    // Grabs host, not the current page, so the picture holds everything inside the window.
    EXPECT_TRUE(testing::matchesBaseline(testing::grabWidget(*host), QString::fromLatin1(c.name)));
}

// The names spell out page, language and size by hand, so keep them in step with the fields beside
// them. The smaller 400x550 cases repeat a page and language already pictured at 500x750.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsShots,
    ::testing::Values(
        ShotCase{"settings_fr_500x750", "/home/settings", QLocale::French, 500, 750},
        ShotCase{"settings_en_500x750", "/home/settings", QLocale::English, 500, 750},
        ShotCase{"settings_de_500x750", "/home/settings", QLocale::German, 500, 750},
        ShotCase{"settings_fr_400x550", "/home/settings", QLocale::French, 400, 550},
        ShotCase{"devices_settings_fr_500x750", "/home/settings/devices_settings", QLocale::French, 500, 750},
        ShotCase{"devices_settings_en_500x750", "/home/settings/devices_settings", QLocale::English, 500,
                 750},
        ShotCase{"devices_settings_de_500x750", "/home/settings/devices_settings", QLocale::German, 500, 750},
        ShotCase{"devices_settings_de_400x550", "/home/settings/devices_settings", QLocale::German, 400,
                 550}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro

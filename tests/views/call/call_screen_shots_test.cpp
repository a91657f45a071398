/*
 * Renders the call screen while ringing, connected, with the keypad open and on hold, and compares
 * each picture with a stored baseline. A test first brings the screen into a state through the
 * scripted calls, then shoot() sizes, settles and grabs it. The baseline's name is built from the
 * state, the language and the window size.
 */
#include "support/screenshot.h"
#include "views/call/call_screen_fixture.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using testing::CallScreenTest;
using testing::matchesBaseline;

// The screen as it lies in the call view of a 500 by 750 window (420 by 720) and of a
// 400 by 550 one (320 by 520).
class CallScreenShots : public CallScreenTest {
protected:
    // The theme is applied before any test creates its screen, so the widgets are built with it.
    void SetUp() override {
        testing::prepareScreenshots();
        applyApplicationTheme(*qApp);
        CallScreenTest::SetUp();
    }
    // The name carries the window's size, not the screen's: 420 by 720 gives
    // call_incoming_en_500x750. Settling after the resize lets pending layout and timer work
    // finish before the grab.
    void shoot(const char* name, QSize size) {
        screen->resize(size);
        settle();
        EXPECT_TRUE(matchesBaseline(testing::grabWidget(*screen), QStringLiteral("call_%1_%2x%3")
                                                                      .arg(QLatin1String(name))
                                                                      .arg(size.width() + 80)
                                                                      .arg(size.height() + 30)));
    }
    // A connected call from Front Desk, 1 min 5 s in.
    void connected(QLocale locale) {
        // Has to come before makeScreen, which hands the screen the devices pointer as it is at
        // that moment.
        withDevices({testing::audioDevice(sip::kAudioInputKind, "mic", "Microphone"),
                     testing::audioDevice(sip::kAudioOutputKind, "ear", "Receiver")});
        makeScreen(locale);
        auto call = incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED, QStringLiteral("Front Desk"));
        call->timerCallback(65);
    }
    const QSize large{420, 720};
    const QSize small{320, 520};
};

TEST_F(CallScreenShots, IncomingAndRinging) {
    makeScreen();
    incoming(QStringLiteral("in-1"), CallStateEnum::PROGRESS, QStringLiteral("Front Desk"));
    shoot("incoming_en", large);
    shoot("incoming_en", small);
}

TEST_F(CallScreenShots, ConnectedInEachLanguage) {
    for (QLocale::Language language : {QLocale::French, QLocale::English, QLocale::German}) {
        connected(QLocale(language));
        const QString code = lookupL10n(QLocale(language)).languageCode();
        shoot(("connected_" + code.toStdString()).c_str(), large);
        shoot(("connected_" + code.toStdString()).c_str(), small);
        // The screen goes before the devices manager it holds a pointer to, and the session is
        // cleared before the next language rings with the same id, in-1.
        screen.reset();
        devices.reset();
        session->clear();
    }
}

TEST_F(CallScreenShots, KeypadAndHeld) {
    connected(QLocale(QLocale::French));
    screen->button(CallButton::keypad)->click();
    shoot("keypad_fr", large);
    shoot("keypad_fr", small);
    // Leaves the keypad first, so the held picture shows the normal rows.
    screen->button(CallButton::back)->click();
    facade->report(session->displayedCall(), CallStateEnum::HOLD);
    shoot("held_fr", large);
}

} // namespace
} // namespace calvoro

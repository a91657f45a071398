/*
 * Drives PermissionHandlerService first against a fake platform and then against the Linux one.
 * The fake answers with the statuses a test puts in and records its calls as text, so a test can
 * check the result and also which questions were asked, and in what order. probe() starts a task
 * and shows whether it is done and with what value. The tests look at done() right after it, so
 * the tasks have to finish without any further step from the test.
 */
#include "app/controllers/permissions/permission_service.h"
#include "platform/permissions/linux_permission_platform.h"

#include "base/log.h"
#include "support/fake_permission_platform.h"
#include "support/task_probe.h"

#include <gtest/gtest.h>

namespace calvoro::testing {
namespace {

// The service's list for this platform is expected to be empty, so "all granted" holds for want of
// anything to check, and gives true even though the fake would answer denied. An entry added to
// that list would break the first expectation and, once its status is asked, the last one.
TEST(PermissionHandlerService, AllGrantedAsksThePlatformNothing) {
    FakePermissionPlatform platform; // every status denied: a question would show
    PermissionHandlerService service(platform);
    EXPECT_TRUE(service.getPermissionsListByPlatform().isEmpty());
    auto granted = probe(service.areAllPermissionsGranted());
    // ASSERT ends the test here, so value() is not read from an unfinished task.
    ASSERT_TRUE(granted.done());
    EXPECT_TRUE(granted.value());
    EXPECT_TRUE(platform.calls.isEmpty()) << platform.calls.join(u',').toStdString();
}

struct RequestCase {
    const char* name;
    Permission permission;
    // What the status question gives before any request.
    PermissionStatus status;
    PermissionStatus answer; // what a request would give
    // The whole expected call record, in order. A single status entry means that no request may be
    // made.
    QStringList calls;
    // Equal to the status where nothing is requested, and to the answer where a request is made.
    PermissionStatus result;
};

class PermissionRequest : public ::testing::TestWithParam<RequestCase> {};

// Only a denied or permanently denied permission is requested, once; the others are
// given as they are.
TEST_P(PermissionRequest, RequestsOnlyWhenDenied) {
    const RequestCase& c = GetParam();
    FakePermissionPlatform platform;
    // Just the permission under test is set up. The other one keeps the fake's denied, so a method
    // that asks about the wrong permission shows in the calls.
    platform.statuses[c.permission] = c.status;
    platform.requestAnswers[c.permission] = c.answer;
    PermissionHandlerService service(platform);
    // The service has a method of its own for each permission. Anything but camera runs the
    // microphone method, so a case for a third permission needs a branch here.
    auto result = probe(c.permission == Permission::camera ? service.requestPermissionForCameraActions()
                                                           : service.requestPermissionForMircoActions());
    ASSERT_TRUE(result.done());
    EXPECT_EQ(result.value(), c.result);
    // The full list is compared, so a repeated request or a request made before the status
    // question fails too.
    EXPECT_EQ(platform.calls, c.calls);
}

// These have to match the fake's way of writing a call: the kind of question, a colon, then the
// permission.
const QString kMicStatus = QStringLiteral("status:microphone");
const QString kMicRequest = QStringLiteral("request:microphone");
const QString kCamStatus = QStringLiteral("status:camera");
const QString kCamRequest = QStringLiteral("request:camera");

// Status and answer differ in each case, so the result shows which of the two was returned. In
// MicrophonePermanentlyDenied the status question gives permanentlyDenied, a request follows and
// answers granted, and granted is the result after two calls. In MicrophoneRestrictedIsNotAsked a
// result of granted would mean that a request had been made after all.
INSTANTIATE_TEST_SUITE_P(Statuses, PermissionRequest,
                         ::testing::Values(RequestCase{"MicrophoneGranted",
                                                       Permission::microphone,
                                                       PermissionStatus::granted,
                                                       PermissionStatus::denied,
                                                       {kMicStatus},
                                                       PermissionStatus::granted},
                                           RequestCase{"MicrophoneDeniedThenGranted",
                                                       Permission::microphone,
                                                       PermissionStatus::denied,
                                                       PermissionStatus::granted,
                                                       {kMicStatus, kMicRequest},
                                                       PermissionStatus::granted},
                                           RequestCase{"MicrophoneDeniedAndRefused",
                                                       Permission::microphone,
                                                       PermissionStatus::denied,
                                                       PermissionStatus::permanentlyDenied,
                                                       {kMicStatus, kMicRequest},
                                                       PermissionStatus::permanentlyDenied},
                                           RequestCase{"MicrophonePermanentlyDenied",
                                                       Permission::microphone,
                                                       PermissionStatus::permanentlyDenied,
                                                       PermissionStatus::granted,
                                                       {kMicStatus, kMicRequest},
                                                       PermissionStatus::granted},
                                           RequestCase{"MicrophoneRestrictedIsNotAsked",
                                                       Permission::microphone,
                                                       PermissionStatus::restricted,
                                                       PermissionStatus::granted,
                                                       {kMicStatus},
                                                       PermissionStatus::restricted},
                                           RequestCase{"CameraGranted",
                                                       Permission::camera,
                                                       PermissionStatus::granted,
                                                       PermissionStatus::denied,
                                                       {kCamStatus},
                                                       PermissionStatus::granted},
                                           RequestCase{"CameraDenied",
                                                       Permission::camera,
                                                       PermissionStatus::denied,
                                                       PermissionStatus::granted,
                                                       {kCamStatus, kCamRequest},
                                                       PermissionStatus::granted}),
                         [](const ::testing::TestParamInfo<RequestCase>& info) {
                             // GoogleTest makes this part of the test's name, so it must be unique
                             // in the list and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Linux grants both without a prompt, and has no settings page to open, which it says.
TEST(LinuxPermissionPlatform, GrantsWithoutPromptAndHasNoSettingsPage) {
    LinuxPermissionPlatform platform;
    PermissionHandlerService service(platform);
    auto camera = probe(service.requestPermissionForCameraActions());
    auto microphone = probe(service.requestPermissionForMircoActions());
    ASSERT_TRUE(camera.done() && microphone.done());
    EXPECT_EQ(camera.value(), PermissionStatus::granted);
    EXPECT_EQ(microphone.value(), PermissionStatus::granted);

    // The capture starts after the two requests, so the message looked for below cannot come from
    // them.
    LogCapture log;
    auto opened = probe(service.openAppSettings());
    ASSERT_TRUE(opened.done());
    // Having no settings page is an ordinary false result of a finished task, with the reason left
    // to the log.
    EXPECT_FALSE(opened.value());
    EXPECT_TRUE(log.contains(QStringLiteral("no settings page"))) << log.text().toStdString();
}

} // namespace
} // namespace calvoro::testing

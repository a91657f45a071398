/*
 * Cancelling a call is run against the exchange double. An accepted id leads to one DELETE
 * request, and the answer's status decides the result. An id that could alter the URL is refused
 * before anything is sent, which the tests see from the double's empty request list and from the
 * log.
 */
#include "app/controllers/call_controller/calls_controller.h"

#include "base/log.h"
#include "support/rest_fixture.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ExchangeDouble;

class CallsControllerTest : public testing::RestFixture {};

TEST_F(CallsControllerTest, CancelSendsAnEmptyObjectWithTheBearerAndIsTrueOn200) {
    signIn();
    EXPECT_TRUE(run(cancelCall(QStringLiteral("0b5e4e6a-6a4e-4c1e-9a51-2f0a8f6d9b11"))));
    const auto sent = exchange->requestsTo(QStringLiteral("/softphone/cancelcall/"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].path, "/api/v1/softphone/cancelcall/0b5e4e6a-6a4e-4c1e-9a51-2f0a8f6d9b11");
    EXPECT_EQ(sent[0].body, "{}");
    // The token is taken from the session after signIn(), so the header must carry the one now in
    // use.
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + session->token()->token.toUtf8());
    EXPECT_EQ(exchange->cancelledCalls, QStringList{"0b5e4e6a-6a4e-4c1e-9a51-2f0a8f6d9b11"});
}

TEST_F(CallsControllerTest, CancelIsFalseOnAFailureStatus) {
    signIn();
    exchange->failNext(QStringLiteral("/softphone/cancelcall/"),
                       ExchangeDouble::Answer::json(500, QByteArray("{}")));
    EXPECT_FALSE(run(cancelCall(QStringLiteral("call-1"))));
    EXPECT_EQ(exchange->requestsTo(QStringLiteral("/softphone/cancelcall/")).size(), 1u);
}

class CallsControllerRefusedId : public testing::RestFixture,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(CallsControllerRefusedId, SendsNothingGivesFalseAndLogsOneLine) {
    signIn();
    // Must exist before the call, to catch the line logged during it.
    LogCapture log;
    EXPECT_FALSE(run(cancelCall(QString::fromUtf8(GetParam()))));
    EXPECT_TRUE(exchange->requests().empty());
    int lines = 0;
    // Other code may log as well, so only lines naming cancelCall are counted.
    for (const LogLine& line : log.lines())
        if (line.message.contains("cancelCall")) ++lines;
    EXPECT_EQ(lines, 1);
}

// Put in the path as they are, a '/', a '?' or a '#' would change which address is asked;
// "../getCdr" would climb out of cancelcall/ to another path.
INSTANTIATE_TEST_SUITE_P(Ids, CallsControllerRefusedId,
                         ::testing::Values("a/b", "../getCdr", "id?x=1", "..", "", "id#1", "a b"));

} // namespace
} // namespace calvoro

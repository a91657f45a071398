/*
 * Checks two constant tables and the lookup functions over them: reason phrases by status code,
 * and error causes by groups of codes. Lookups are compared with the tables as well as with
 * literals, so the two cannot drift apart. The totals make an added or lost entry fail even when
 * no row names it.
 */
#include "sip/message/constants.h"

#include <gtest/gtest.h>

#include <set>

using namespace calvoro;
using namespace calvoro::sip;

TEST(ReasonPhrase, HoldsTheSeventyTwoCodesWithTheirPhrases) {
    // The rows below are a sample, so the size is what notices a change to a code they leave out.
    EXPECT_EQ(REASON_PHRASE().size(), 72);
    const struct {
        int code;
        const char* phrase;
    } rows[] = {
        {100, "Trying"},
        {180, "Ringing"},
        {183, "Session Progress"},
        {199, "Early Dialog Terminated"},
        {200, "OK"},
        {202, "Accepted"},
        {380, "Alternative Service"},
        {407, "Proxy Authentication Required"},
        {414, "Request-URI Too Long"},
        {481, "Call/Transaction Does Not Exist"},
        {487, "Request Terminated"},
        {494, "Security Agreement Required"},
        // RFC 3261's phrase for 500, which peers and logs expect.
        {500, "Server Internal Error"},
        {504, "Server Time-out"},
        {580, "Precondition Failure"},
        {606, "Not Acceptable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(reasonPhrase(row.code), QString::fromLatin1(row.phrase));
        EXPECT_EQ(REASON_PHRASE().value(row.code), QString::fromLatin1(row.phrase));
    }
}

TEST(ReasonPhrase, CodesOutsideTheTableHaveNoPhrase) {
    // Gaps within a class count as well as the edges: 101 lies between known codes, 599 is just
    // under the 6xx class and 607 is one past 606. The answer is nullopt and not an empty phrase,
    // so a caller has to handle its absence.
    for (int code : {0, 99, 101, 201, 409, 499, 600 - 1, 607, 700, -200}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(reasonPhrase(code), std::nullopt);
        EXPECT_FALSE(REASON_PHRASE().contains(code));
    }
}

TEST(SipErrorCauses, RowsAreInTheirFixedOrderAndDoNotOverlap) {
    const QStringList expectedOrder = {
        QStringLiteral("Redirected"),       QStringLiteral("Busy"),
        QStringLiteral("Rejected"),         QStringLiteral("Not Found"),
        QStringLiteral("Unavailable"),      QStringLiteral("Address Incomplete"),
        QStringLiteral("Incompatible SDP"), QStringLiteral("Authentication Error"),
    };
    QStringList order;
    // The set spans the rows, and insert().second is false for a code met before. With a code in
    // two rows, the cause found would depend on which row is searched first.
    std::set<int> seen;
    for (const auto& [cause, codes] : SIP_ERROR_CAUSES()) {
        order.append(cause);
        for (int code : codes) {
            SCOPED_TRACE(code);
            EXPECT_TRUE(seen.insert(code).second) << "code in two rows";
        }
    }
    EXPECT_EQ(order, expectedOrder);
    // Counts distinct codes over the eight rows together.
    EXPECT_EQ(seen.size(), 21u);
}

TEST(SipErrorCause, EveryCodeOfARowGivesItsCauseAndOthersTheGenericOne) {
    // This walk shows that the lookup agrees with the table but takes its expectation from that
    // same table. The literal cases after it pin the causes themselves.
    for (const auto& [cause, codes] : SIP_ERROR_CAUSES())
        for (int code : codes) {
            SCOPED_TRACE(code);
            EXPECT_EQ(sipErrorCause(code), cause);
        }
    // The last four codes are in no row and get the generic cause. That includes 200, so the
    // function does not check that a code is a failure at all.
    const struct {
        int code;
        const char* cause;
    } cases[] = {
        {603, "Rejected"},
        {430, "Unavailable"},
        {408, "Unavailable"},
        {486, "Busy"},
        {407, "Authentication Error"},
        {488, "Incompatible SDP"},
        {500, "SIP Failure Code"},
        {487, "SIP Failure Code"},
        {200, "SIP Failure Code"},
        {0, "SIP Failure Code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(sipErrorCause(c.code), QString::fromLatin1(c.cause));
    }
}

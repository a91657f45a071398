/*
 * Checks that SipMethodHelper maps each listed method to its upper-case name and back, and that
 * the numeric values of the methods follow the order of the table. A second test covers mixed case
 * and the texts that must give no method.
 */
#include "sip/grammar/sip_method.h"

#include <gtest/gtest.h>

using namespace calvoro::sip;

TEST(SipMethodHelper, NamesFollowTheDeclarationOrderAndReadBack) {
    // The row index is the expected numeric value, so the rows must not be sorted: REGISTER is 9
    // and REFER 10, UPDATE 11 and SUBSCRIBE 12.
    const struct {
        SipMethod method;
        const char* name;
    } methods[] = {
        {SipMethod::ACK, "ACK"},
        {SipMethod::BYE, "BYE"},
        {SipMethod::CANCEL, "CANCEL"},
        {SipMethod::GET, "GET"},
        {SipMethod::INFO, "INFO"},
        {SipMethod::INVITE, "INVITE"},
        {SipMethod::MESSAGE, "MESSAGE"},
        {SipMethod::NOTIFY, "NOTIFY"},
        {SipMethod::OPTIONS, "OPTIONS"},
        {SipMethod::REGISTER, "REGISTER"},
        {SipMethod::REFER, "REFER"},
        {SipMethod::UPDATE, "UPDATE"},
        {SipMethod::SUBSCRIBE, "SUBSCRIBE"},
    };
    for (std::size_t i = 0; i < std::size(methods); ++i) {
        SCOPED_TRACE(methods[i].name);
        // The wire writer switches on the index, so the order is part of the contract.
        EXPECT_EQ(int(methods[i].method), int(i));
        EXPECT_EQ(SipMethodHelper::getName(methods[i].method), QLatin1String(methods[i].name));
        EXPECT_EQ(SipMethodHelper::fromString(QString::fromLatin1(methods[i].name)), methods[i].method);
        EXPECT_EQ(SipMethodHelper::fromString(QString::fromLatin1(methods[i].name).toLower()),
                  methods[i].method);
    }
}

TEST(SipMethodHelper, FromStringIgnoresCaseAndRejectsUnknownNames) {
    EXPECT_EQ(SipMethodHelper::fromString(QStringLiteral("Update")), SipMethod::UPDATE);
    EXPECT_EQ(SipMethodHelper::fromString(QStringLiteral("iNvItE")), SipMethod::INVITE);
    // Only a whole name matches. "INV" and "INVITEX" show that neither a prefix nor a longer text
    // is enough, " INVITE" and "register\n" that white space is not trimmed first.
    for (const char* unknown : {"PRACK", "", "INVITEX", " INVITE", "INV", "register\n"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(SipMethodHelper::fromString(QString::fromLatin1(unknown)), std::nullopt);
    }
    EXPECT_EQ(SipMethodHelper::fromString(std::nullopt), std::nullopt);
}

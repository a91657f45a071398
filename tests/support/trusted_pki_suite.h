#pragma once

#include "support/test_pki.h"

#include <gtest/gtest.h>

namespace calvoro::testing {

// A suite whose tests reach the doubles over HTTPS: one test PKI for the whole suite,
// trusted by Qt's default TLS configuration.
class TrustedPkiSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new TestPki();
        ASSERT_TRUE(pki->isValid()) << pki->error().toStdString();
        pki->trustInDefaultConfiguration();
    }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }

    static inline TestPki* pki = nullptr;
};

} // namespace calvoro::testing

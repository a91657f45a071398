#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>

// Every test program runs with a QCoreApplication, so Qt facilities that need one
// (timers, logging filters, sockets) behave as in the product.
int main(int argc, char** argv) {
    // A line at a time, so that what a case prints stays with its case when all run in one process.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

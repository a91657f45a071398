#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test program runs with a QCoreApplication, so Qt facilities that need one
// (timers, logging filters, sockets) behave as in the product.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

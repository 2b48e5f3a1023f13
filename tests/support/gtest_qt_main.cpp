#include <QApplication>

#include "common/transactionguard.h"

#include <gtest/gtest.h>

// Widgets and event loops need an application object; tests run it offscreen.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // A release build only logs a wait inside a transaction; every test fails on one instead, so
    // that the whole suite shows no path of the client holds a transaction across a box, a pause
    // or a network call.
    counsel::setOpenTransactionHandler([](const char* place) {
        ADD_FAILURE() << "a database transaction is open while the client waits: " << place;
    });
    return RUN_ALL_TESTS();
}

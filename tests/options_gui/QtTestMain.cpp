#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

// The dialogs need an application object; they run on the offscreen platform, so the tests
// need no display.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

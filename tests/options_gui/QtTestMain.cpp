#include <gtest/gtest.h>

#include <QApplication>

// The dialogs need an application object; they run on the offscreen platform, so the tests
// need no display.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

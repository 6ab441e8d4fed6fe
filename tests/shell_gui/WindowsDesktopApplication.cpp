#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "QtTranslationUnit.h"

namespace doorlock::testing {
namespace {

// One application object for the whole test program on the Windows desktop (under wine, the
// X server named by DISPLAY), with Qt's Chinese texts as the program loads them.
class TWindowsDesktopApplication : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "windows");
        Application_ = std::make_unique<QApplication>(Argc_, Argv_);
        ASSERT_TRUE(InstallQtChineseTranslation(*Application_));
    }
    void TearDown() override { Application_.reset(); }

private:
    int Argc_ = 1;
    char Name_[24] = "window_system_tests";
    char* Argv_[2] = {Name_, nullptr};
    std::unique_ptr<QApplication> Application_;
};

[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new TWindowsDesktopApplication);

}  // namespace
}  // namespace doorlock::testing

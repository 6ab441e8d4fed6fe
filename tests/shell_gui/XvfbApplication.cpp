#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "QtTranslationUnit.h"
#include "XvfbServer.h"

namespace doorlock::testing {
namespace {

// One application object for the whole test program on a real X server, with Qt's Chinese
// texts as the program loads them.
class TXvfbApplication : public ::testing::Environment {
public:
    void SetUp() override {
        Server_ = std::make_unique<TXvfbServer>();
        qputenv("DISPLAY", QByteArray::fromStdString(Server_->Display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        // No desktop's session manager reaches into the test.
        qunsetenv("SESSION_MANAGER");
        Application_ = std::make_unique<QApplication>(Argc_, Argv_);
        ASSERT_TRUE(InstallQtChineseTranslation(*Application_)) << "qt6-translations-l10n";
    }
    void TearDown() override {
        Application_.reset();
        Server_.reset();
    }

private:
    int Argc_ = 1;
    char Name_[24] = "window_system_tests";
    char* Argv_[2] = {Name_, nullptr};
    std::unique_ptr<TXvfbServer> Server_;
    std::unique_ptr<QApplication> Application_;
};

[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new TXvfbApplication);

}  // namespace
}  // namespace doorlock::testing

// The desktop bus library that Qt's X11 platform loads keeps one buffer to the end of the
// process; that is no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

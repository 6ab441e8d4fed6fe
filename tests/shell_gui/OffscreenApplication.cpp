#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace doorlock::testing {
namespace {

// One application object for the whole test program, on the platform that needs no screen.
class TOffscreenApplication : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        Application_ = std::make_unique<QApplication>(Argc_, Argv_);
    }
    void TearDown() override { Application_.reset(); }

private:
    int Argc_ = 1;
    char Name_[16] = "shell_gui_tests";
    char* Argv_[2] = {Name_, nullptr};
    std::unique_ptr<QApplication> Application_;
};

[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new TOffscreenApplication);

}  // namespace
}  // namespace doorlock::testing

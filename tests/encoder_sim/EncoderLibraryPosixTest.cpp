// What only POSIX systems have: file modes and symbolic links that any process may make.

#include <filesystem>

#include "EncoderSimTestSupport.h"

namespace doorlock::testing {
namespace {

constexpr const char* kPort = "COM1";

using EncoderLibraryTest = EncoderSimTest;

TEST_F(EncoderLibraryTest, FilesAreTheOwnersAloneUnlessTheDirectoryIsSharedWithItsGroup) {
    namespace fs = std::filesystem;
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared directory" : "own directory");
        fs::permissions(Dir.Path(), fs::perms::set_gid,
                        shared ? fs::perm_options::add : fs::perm_options::remove);
        for (const char* suffix : {"", ".lock", ".journal"}) fs::remove(StatePath() + suffix);
        const TCardInfo written = NumberedCard();
        ASSERT_EQ(WriteCard(kPort, 1, &written), DRIVER_M1_OK);
        for (const char* suffix : {"", ".lock", ".journal"}) {
            const fs::perms perms = fs::status(StatePath() + suffix).permissions();
            EXPECT_EQ((perms & fs::perms::group_read) != fs::perms::none, shared) << suffix;
            EXPECT_EQ(perms & fs::perms::others_all, fs::perms::none) << suffix;
        }
    }
}

// Links in place of the state file and the journal: nothing is read or written through them.
TEST_F(EncoderLibraryTest, SymbolicLinksInPlaceOfItsFilesAreNotFollowed) {
    const std::string victim = Dir.File("victim");
    WriteFileBytes(victim, FormatState(TEncoderState{}));
    std::filesystem::create_symlink(victim, StatePath());
    std::filesystem::create_symlink(victim, JournalPath());
    TCardInfo card{};
    EXPECT_EQ(ReadCard(kPort, 1, &card), DRIVER_M1_STATE);
    EXPECT_EQ(ReadFileBytes(victim), FormatState(TEncoderState{}));
}

}  // namespace
}  // namespace doorlock::testing

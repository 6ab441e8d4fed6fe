// The same cases on every system: the POSIX and the Windows file twins must agree.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "PlatformFileUnit.h"
#include "TempDirectory.h"

namespace doorlock::testing {
namespace {

class PlatformFileTest : public ::testing::Test {
protected:
    std::string FileNames() const {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
            names += (names.empty() ? "" : " ") + entry.path().filename().string();
        }
        return names;
    }

    // A symbolic link at Link to Target; false where the system does not let this process make
    // one (Windows without the privilege).
    static bool MakeSymlink(const std::string& Target, const std::string& Link) {
        std::error_code error;
        std::filesystem::create_symlink(Target, Link, error);
        return !error;
    }

    TTempDirectory Dir;
};

TEST_F(PlatformFileTest, ReadsWhatReplaceWroteAndNothingWhereNoFileIs) {
    const auto path = Dir.File("state");
    EXPECT_EQ(ReadFileNoFollow(path, 100), std::nullopt);
    EXPECT_EQ(ReadFileNoFollow(Dir.File("missing/state"), 100), std::nullopt);

    const std::string kinds[] = {"first\n", "", std::string("bytes\0\r\n\xff", 9),
                                 std::string(10000, 'x')};
    for (const auto& contents : kinds) {
        SCOPED_TRACE(contents.size());
        ReplaceWholeFile(path, contents);
        EXPECT_EQ(ReadFileNoFollow(path, 10000), contents);
        EXPECT_EQ(ReadFileBytes(path), contents) << "written byte for byte";
    }
    EXPECT_EQ(FileNames(), "state") << "no temporary file is left beside it";
}

TEST_F(PlatformFileTest, ReadRefusesAFileLargerThanItsLimit) {
    const auto path = Dir.File("state");
    WriteFileBytes(path, std::string(4097, 'x'));
    EXPECT_EQ(ReadFileNoFollow(path, 4097)->size(), 4097U);
    EXPECT_THROW(ReadFileNoFollow(path, 4096), EPlatformFile);
}

TEST_F(PlatformFileTest, ReplaceIntoAMissingDirectoryFailsNamingTheFile) {
    const auto path = Dir.File("missing/state");
    try {
        ReplaceWholeFile(path, "x");
        FAIL() << "no exception";
    } catch (const EPlatformFile& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
}

TEST_F(PlatformFileTest, AppendAddsToTheEndAndMakesTheFileWhenMissing) {
    const auto path = Dir.File("journal");
    EXPECT_TRUE(AppendFileNoFollow(path, "one\n"));
    EXPECT_TRUE(AppendFileNoFollow(path, "two\n"));
    EXPECT_EQ(ReadFileBytes(path), "one\ntwo\n");
    EXPECT_FALSE(AppendFileNoFollow(Dir.File("missing/journal"), "three\n"));
}

TEST_F(PlatformFileTest, NothingIsReadOrAppendedThroughASymbolicLink) {
    const auto victim = Dir.File("victim");
    WriteFileBytes(victim, "secret\n");
    if (!MakeSymlink(victim, Dir.File("link"))) {
        GTEST_SKIP() << "this process may not make symbolic links";
    }
    EXPECT_THROW(ReadFileNoFollow(Dir.File("link"), 100), EPlatformFile);
    EXPECT_FALSE(AppendFileNoFollow(Dir.File("link"), "more\n"));
    EXPECT_EQ(ReadFileBytes(victim), "secret\n");
}

TEST_F(PlatformFileTest, ReplaceTakesTheLinksPlaceAndLeavesItsTargetAlone) {
    const auto victim = Dir.File("victim");
    WriteFileBytes(victim, "secret\n");
    if (!MakeSymlink(victim, Dir.File("state"))) {
        GTEST_SKIP() << "this process may not make symbolic links";
    }
    ReplaceWholeFile(Dir.File("state"), "new\n");
    EXPECT_FALSE(std::filesystem::is_symlink(Dir.File("state")));
    EXPECT_EQ(ReadFileNoFollow(Dir.File("state"), 100), "new\n");
    EXPECT_EQ(ReadFileBytes(victim), "secret\n");
}

// The names are UTF-8 text: each file is found under its own name by the system's listing,
// whatever the characters, and renamed, removed and read through the standard streams by it.
TEST_F(PlatformFileTest, NamesWithBlanksAndChineseCharactersNameTheirOwnFiles) {
    const std::string folders[] = {"plain", "酒店 前台", "门锁 (张三)"};
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        const std::string directory = Dir.Prefix() + folder;
        ASSERT_TRUE(std::filesystem::create_directory(FileSystemPath(directory)));
        const std::string waiting = directory + "/待写记录.dat";
        const std::string renamed = directory + "/已写 记录.dat";
        ReplaceWholeFile(waiting + ".new", "张三\n");
        RenameFile(waiting + ".new", waiting);
        EXPECT_TRUE(PathExists(waiting));
        EXPECT_FALSE(PathExists(waiting + ".new"));
        std::string listed;
        for (const auto& entry : std::filesystem::directory_iterator(FileSystemPath(directory)))
            listed += Utf8Path(entry.path().filename()) + "|";
        EXPECT_EQ(listed, "待写记录.dat|");
        std::ifstream stream(FileSystemPath(waiting), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), "张三\n");
        stream.close();

        RenameFile(waiting, renamed);
        EXPECT_EQ(ReadFileNoFollow(renamed, 100), "张三\n");
        RemoveFile(renamed);
        EXPECT_FALSE(PathExists(renamed));
        EXPECT_NO_THROW(RemoveFile(renamed)) << "a file that is not there is no failure";
        try {
            RenameFile(waiting, renamed);
            FAIL() << "no exception";
        } catch (const EPlatformFile& error) {
            EXPECT_NE(std::string(error.what()).find(waiting), std::string::npos) << error.what();
        }
        EXPECT_EQ(Utf8Path(FileSystemPath(renamed)), renamed);
    }
}

}  // namespace
}  // namespace doorlock::testing

// The card encoder library as the programs load it: the right one serves the drivers, and one
// that cannot serve — missing, of the other width, no library at all, lacking a function — is
// named with its file and why, by the loader and by doorlockd, which then ends with 1, on
// standard error and in the log.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CardEncoderLibraryUnit.h"
#include "PlatformProcessUnit.h"
#include "TempDirectory.h"
#include "TextCodecUnit.h"
#include "ToolRun.h"

namespace doorlock::testing {
namespace {

namespace fs = std::filesystem;

const std::string LoadFailedOpening = "门锁发卡器库无法加载：";

// A library file in the test's executable directory, where the build puts the libraries.
std::string BuiltLibrary(const std::string& name) {
    return ExecutableDirectory() + SharedLibraryFileName(name);
}

// What lies where the library is looked for, and the reason its failure must give.
struct TUnfitLibrary {
    const char* Name;
    // The built file copied in as the library; empty for none.
    std::string CopiedFrom;
    // Written as the library instead, when not empty.
    std::string Text;
    std::string Reason;
};

std::vector<TUnfitLibrary> UnfitLibraries() {
    const int otherBits = ProgramBits == 64 ? 32 : 64;
    return {
        {"missing", "", "", "the file does not exist"},
        {"a text file", "", "this is no library\n", "this file is not a library"},
        {"the other width", BuiltLibrary("Driver_M1-0-other-width"), "",
         OtherWidthLibraryText(otherBits)},
        {"without CheckOut", BuiltLibrary("Driver_M1-0-without-CheckOut"), "",
         "the library does not export CheckOut"},
    };
}

// Lays the unfit library in as the card encoder library of the directory; its path.
std::string LayIn(const TTempDirectory& directory, const TUnfitLibrary& library) {
    const std::string path = directory.File(CardEncoderLibraryFileName());
    if (!library.CopiedFrom.empty()) fs::copy_file(library.CopiedFrom, path);
    if (!library.Text.empty()) WriteFileBytes(path, library.Text);
    return path;
}

// Lines as the test compares them: Windows' console streams end them with "\r\n".
std::string WithoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

// The daily logs of the directory, in UTF-8.
std::string ReadLogs(const TTempDirectory& directory) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(directory.Path()))
        if (entry.path().extension() == ".LOG") text += ReadFileBytes(entry.path().string());
    return AnsiToUtf8(text);
}

TEST(CardEncoderLibraryTest, TheSimulatorBesideTheProgramServesWithItsFiveFunctions) {
    const auto library = TCardEncoderLibrary::BesideProgram();
    for (const void* function :
         {reinterpret_cast<const void*>(library->ReadCard),
          reinterpret_cast<const void*>(library->WriteCard),
          reinterpret_cast<const void*>(library->ClearCard),
          reinterpret_cast<const void*>(library->CheckInV2),
          reinterpret_cast<const void*>(library->CheckOut)})
        EXPECT_NE(function, nullptr);
    // A bad argument, answered by the simulator itself.
    EXPECT_EQ(library->ClearCard("COM1", 2), DRIVER_M1_ARGUMENT);
}

TEST(CardEncoderLibraryTest, AnUnfitLibraryIsNamedWithItsFileAndWhy) {
    for (const TUnfitLibrary& unfit : UnfitLibraries()) {
        SCOPED_TRACE(unfit.Name);
        const TTempDirectory directory;
        const std::string path = LayIn(directory, unfit);
        try {
            TCardEncoderLibrary library(path);
            ADD_FAILURE() << "loaded";
        } catch (const ECardEncoderLibrary& error) {
            EXPECT_EQ(error.what(), LoadFailedOpening + path + ": " + unfit.Reason);
        }
    }
}

TEST(CardEncoderLibraryTest, ThePE32AndELF32FilesAreThe32BitOnesOfTheirSystems) {
    // The other-width stub is built for 32 bits where the program has 64, and the converse.
    const std::string head =
        ReadFileBytes(BuiltLibrary("Driver_M1-0-other-width")).substr(0, LibraryHeadBytes);
    EXPECT_EQ(LibraryFileWidth(head),
              ProgramBits == 64 ? TLibraryFileWidth::Bits32 : TLibraryFileWidth::Bits64);
    const std::string own =
        ReadFileBytes(CardEncoderLibraryBesideProgram()).substr(0, LibraryHeadBytes);
    EXPECT_EQ(LibraryFileWidth(own),
              ProgramBits == 64 ? TLibraryFileWidth::Bits64 : TLibraryFileWidth::Bits32);
}

TEST(CardEncoderLibraryTest, DoorlockdEndsWithOneAndSaysWhyOnStandardErrorAndInTheLog) {
    const std::string daemon = BuildProgramPath("doorlockd");
    for (const TUnfitLibrary& unfit : UnfitLibraries()) {
        SCOPED_TRACE(unfit.Name);
        const TTempDirectory directory;
        const std::string program = directory.File(fs::path(daemon).filename().string());
        fs::copy_file(daemon, program);
        // The program names its own directory with "/" between the names on every system.
        const std::string library = fs::path(LayIn(directory, unfit)).generic_string();
        // A port that cannot exist: should the library load after all, the start still fails
        // at once instead of serving.
        WriteFileBytes(directory.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=65536\r\n");
        // Windows runs it in the console with "--console"; POSIX reads no arguments.
        const TToolResult run = RunTool(program, {"--console"});
        const std::string said = LoadFailedOpening + library + ": " + unfit.Reason;
        EXPECT_EQ(run.Exit, 1);
        // Standard error says it as every failure to start is said.
        EXPECT_EQ(WithoutCarriageReturns(run.Err), "门锁接口服务未能启动：" + said + "\n");
        EXPECT_NE(ReadLogs(directory).find(said + "\r\n"), std::string::npos) << ReadLogs(directory);
    }
}

}  // namespace
}  // namespace doorlock::testing

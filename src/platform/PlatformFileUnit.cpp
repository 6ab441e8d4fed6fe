#include "PlatformFileUnit.h"

namespace doorlock {

std::optional<std::string> ReadFileNoFollow(const std::string& Path, std::size_t MaxSize) {
    TSystemFile file(Path, TSystemFile::TOpenFor::Reading);
    if (file.Failure() == TSystemFile::TFailure::Missing) {
        return std::nullopt;
    }
    if (!file.IsOpen()) {
        throw EPlatformFile("cannot open " + Path + ": " + file.FailureText(), file.FailureText());
    }
    // One byte more than allowed tells a file of MaxSize from a larger one.
    const std::size_t wanted = MaxSize == SIZE_MAX ? MaxSize : MaxSize + 1;
    std::optional<std::string> text = file.ReadAt(0, wanted);
    if (!text) {
        throw EPlatformFile("cannot read " + Path + ": " + file.FailureText(), file.FailureText());
    }
    if (text->size() > MaxSize) {
        throw EPlatformFile(Path + " is too large");
    }
    return text;
}

bool AppendFileNoFollow(const std::string& Path, std::string_view Text) {
    TSystemFile file(Path, TSystemFile::TOpenFor::Appending);
    return file.IsOpen() && file.WriteAll(Text);
}

TExclusiveFileLock::TExclusiveFileLock(const std::string& Path)
    : FFile(Path, TSystemFile::TOpenFor::Appending) {
    if (!FFile.IsOpen()) {
        throw EPlatformFile("cannot open " + Path + ": " + FFile.FailureText(),
                            FFile.FailureText());
    }
    if (!FFile.Lock()) {
        throw EPlatformFile("cannot lock " + Path + ": " + FFile.FailureText(),
                            FFile.FailureText());
    }
}

}  // namespace doorlock

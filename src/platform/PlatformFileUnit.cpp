#include "PlatformFileUnit.h"

#include <cstdio>
#include <random>

namespace doorlock {

std::optional<std::string> ReadFileNoFollow(const std::string& Path, std::size_t MaxSize) {
    TSystemFile file(Path, TSystemFile::TOpenFor::Reading);
    if (file.Failure() == TSystemFile::TFailure::Missing) {
        return std::nullopt;
    }
    if (!file.IsOpen()) {
        throw EPlatformFile::Failed("cannot open", Path, file.FailureText());
    }
    // One byte more than allowed tells a file of MaxSize from a larger one.
    const std::size_t wanted = MaxSize == SIZE_MAX ? MaxSize : MaxSize + 1;
    std::optional<std::string> text = file.ReadAt(0, wanted);
    if (!text) {
        throw EPlatformFile::Failed("cannot read", Path, file.FailureText());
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

TFileBeside MakeFileBeside(const std::string& Path, TNewFileAccess Access) {
    std::random_device random;
    constexpr int Attempts = 100;
    for (int attempt = 1;; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", random());
        TFileBeside beside{Path + suffix + ".tmp", nullptr};
        beside.File = std::make_unique<TSystemFile>(beside.Name, TSystemFile::TOpenFor::WritingNew,
                                                    Access);
        if (beside.File->IsOpen()) {
            return beside;
        }
        if (beside.File->Failure() != TSystemFile::TFailure::Exists || attempt == Attempts) {
            throw EPlatformFile::Failed("cannot create a file beside", Path,
                                        beside.File->FailureText());
        }
    }
}

TExclusiveFileLock::TExclusiveFileLock(const std::string& Path)
    : FFile(Path, TSystemFile::TOpenFor::Appending) {
    if (!FFile.IsOpen()) {
        throw EPlatformFile::Failed("cannot open", Path, FFile.FailureText());
    }
    if (!FFile.Lock()) {
        throw EPlatformFile::Failed("cannot lock", Path, FFile.FailureText());
    }
}

}  // namespace doorlock

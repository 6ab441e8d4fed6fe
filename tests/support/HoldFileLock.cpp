// hold-file-lock PATH LOCKED RELEASE: another program for the tests, which takes the exclusive
// lock of the file at PATH the way the programs take it, makes the file LOCKED once it holds
// the lock, and lets go and ends once the file RELEASE exists.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "PlatformFileUnit.h"

int main(int argc, char* argv[]) {
    using namespace doorlock;
    if (argc != 4) {
        std::fputs("usage: hold-file-lock PATH LOCKED RELEASE\n", stderr);
        return 2;
    }
    TSystemFile file(argv[1], TSystemFile::TOpenFor::Appending);
    if (!file.IsOpen() || !file.Lock()) {
        std::fprintf(stderr, "cannot lock %s: %s\n", argv[1], file.FailureText().c_str());
        return 1;
    }
    TSystemFile(argv[2], TSystemFile::TOpenFor::Appending);
    while (!std::filesystem::exists(argv[3])) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

// hold-file-lock PATH LOCKED RELEASE: another program for the tests, which takes the exclusive
// lock of the file at PATH the way the programs take it, makes the file LOCKED once it holds
// the lock, and lets go and ends once the file RELEASE exists.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "PlatformFileUnit.h"
#include "PlatformProcessUnit.h"

int main(int argc, char* argv[]) {
    using namespace doorlock;
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    if (arguments.size() != 3) {
        std::fputs("usage: hold-file-lock PATH LOCKED RELEASE\n", stderr);
        return 2;
    }
    TSystemFile file(arguments[0], TSystemFile::TOpenFor::Appending);
    if (!file.IsOpen() || !file.Lock()) {
        std::fprintf(stderr, "cannot lock %s: %s\n", arguments[0].c_str(),
                     file.FailureText().c_str());
        return 1;
    }
    TSystemFile(arguments[1], TSystemFile::TOpenFor::Appending);
    while (!PathExists(arguments[2])) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

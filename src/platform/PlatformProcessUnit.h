#pragma once

// What the running process asks of its system beyond files.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace doorlock {

// The full name of the running executable, with "/" between its names on every system.
// Throws std::runtime_error when the system does not tell it.
std::string ExecutablePath();

// The directory of the running executable (the program's, also when asked from a library it
// loaded) with a trailing "/". Throws std::runtime_error when the system does not tell it.
std::string ExecutableDirectory();

// The name of the file beside the executable in which a Windows installation names the
// directory of the system's changing files.
inline constexpr const char* DataDirectoryFileName = "DataDirectory.txt";

// The directory, with its trailing "/", where a program in ExecutableDirectory (ending with
// "/") keeps its changing files. On Windows: the directory DataDirectoryFileName there names,
// which the installer writes since Program Files is for administrators alone; without that
// file (a program copied by hand, or a folder copied from an older install) the executable's
// directory. Elsewhere always the executable's directory. Throws std::runtime_error when the
// naming file is there but cannot be read.
std::string DataDirectoryBeside(const std::string& ExecutableDirectory);

// The running executable's file name, without its directory; empty when the system does not
// tell it.
std::string ExecutableName();

// The running process's identifier, as the system's process lists show it.
unsigned long CurrentProcessId();

// The moment in local time; nothing when the system cannot convert it.
std::optional<std::tm> LocalTime(std::time_t Time);

// Standard output and error carry the bytes written as they are, so that a tool prints the
// same bytes on every system (Windows' text mode would turn each "\n" into "\r\n").
void KeepStandardStreamBytes();

// The value of the environment variable, in UTF-8 (on Windows read in wide characters, as the
// arguments are); nothing when it is not set.
std::optional<std::string> EnvironmentText(const char* Name);

// The arguments the program was started with, after its own name, in UTF-8 as every text
// inside the system: Windows hands main its arguments in the ANSI code page, which cannot hold
// every character, so there they are read from the wide command line.
std::vector<std::string> ProgramArguments(int Argc, char* Argv[]);

}  // namespace doorlock

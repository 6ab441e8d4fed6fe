#pragma once

#include <string>

namespace doorlock {

// The name of the file beside the executable in which an installation names the directory of
// the system's changing files.
inline constexpr const char* DataDirectoryFileName = "DataDirectory.txt";

// The directory, with its trailing "/", of the files the system keeps and changes: Option.ini
// and its key, the daily log, Client.mdb and the journal of waiting writes. The programs and
// the card encoder library stay in the executable's directory (ExeDirectory()).
//
// On Windows the installer puts the programs under Program Files, which administrators alone
// may change, and names a data directory that the desk users and the service may write in
// DataDirectoryFileName beside the executable. A program without that file (copied by hand, or
// a folder copied from an older install) keeps its files beside itself. On other systems the
// files always lie beside the executable.
std::string DataDirectory();

// The same rule for a program in ExecutableDirectory (ending with "/"). Throws
// std::runtime_error when the file naming the directory is there but cannot be read.
std::string DataDirectoryBeside(const std::string& ExecutableDirectory);

}  // namespace doorlock

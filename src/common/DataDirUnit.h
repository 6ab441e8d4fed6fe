#pragma once

#include <string>

namespace doorlock {

// The directory, with its trailing "/", of the files the system keeps and changes: Option.ini
// and its key, the daily log, Client.mdb and the journal of waiting writes. The programs and
// the card encoder library stay in the executable's directory (ExeDirectory()). On an
// installed Windows system that is the data directory the installer names beside the
// programs, elsewhere the executable's directory (DataDirectoryBeside).
std::string DataDirectory();

}  // namespace doorlock

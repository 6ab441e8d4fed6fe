// Build step: makes the delivered Client.mdb from its schema file.
//
//   make_client_db <schema.sql> <Client.mdb>
//
// The database is made under a temporary name and renamed onto the output only when it is
// whole, so a failed build never leaves a half-made file behind. Left-over write-ahead-log
// files of an earlier database of that name are removed first: they belong to the old file
// and would otherwise be replayed into the new one.

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

void RemoveDatabaseFiles(const fs::path& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(fs::path(path.string() + suffix));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_client_db <schema.sql> <Client.mdb>\n";
        return 2;
    }
    const fs::path schemaPath = argv[1];
    const fs::path outputPath = argv[2];
    const fs::path tempPath = outputPath.string() + ".tmp";

    std::ifstream schemaFile(schemaPath, std::ios::binary);
    if (!schemaFile) {
        std::cerr << "make_client_db: cannot read " << schemaPath << '\n';
        return 1;
    }
    std::ostringstream schema;
    schema << schemaFile.rdbuf();

    try {
        RemoveDatabaseFiles(tempPath);
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(tempPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, nullptr);
        }
        if (rc != SQLITE_OK) {
            std::cerr << "make_client_db: " << schemaPath.string() << ": "
                      << (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) << '\n';
            sqlite3_close(db);
            RemoveDatabaseFiles(tempPath);
            return 1;
        }
        // Closing the last connection checkpoints the write-ahead log into the file and
        // removes it, so the one file holds everything.
        if (sqlite3_close(db) != SQLITE_OK) {
            std::cerr << "make_client_db: cannot close " << tempPath << '\n';
            return 1;
        }
        // The database holds guest names: the owner and the group alone may use it.
        fs::permissions(tempPath, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::group_write);
        RemoveDatabaseFiles(outputPath);
        fs::rename(tempPath, outputPath);
    } catch (const std::exception& e) {
        std::cerr << "make_client_db: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

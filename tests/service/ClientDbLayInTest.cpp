// A start without Client.mdb beside the program: the delivered empty one is laid in by the copy
// that holds the directory's journal, and nothing that is there already is touched.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ClientDbLayInUnit.h"
#include "DoorlockServiceUnit.h"
#include "JournalLockUnit.h"
#include "LogFileUnit.h"
#include "TempDirectory.h"
#include "TextCodecUnit.h"

namespace doorlock::testing {
namespace {

namespace fs = std::filesystem;

struct TFileLaid {
    std::string Name, Bytes;
};

TEST(ClientDbLayInTest, TheDeliveredFileIsLaidInOnlyWhereNothingElseIs) {
    const std::string delivered = ReadFileBytes(DOORLOCK_CLIENT_DB);
    const std::string kept = "records of an earlier Client.mdb";
    const struct {
        const char* name;
        std::vector<TFileLaid> files;
        // Option.ini's DoorlockOption lines.
        std::string options;
        // Another copy of the program holds the directory's journal.
        bool journalHeld;
        // Client.mdb afterwards; empty for none.
        std::string clientDb;
        bool logged;
    } cases[] = {
        {"laid in", {{DeliveredClientDbFileName, delivered}}, "", false, delivered, true},
        {"an existing Client.mdb kept",
         {{DeliveredClientDbFileName, delivered}, {"Client.mdb", kept}}, "", false, kept, false},
        {"an earlier one's write-ahead log",
         {{DeliveredClientDbFileName, delivered}, {"Client.mdb-wal", kept}}, "", false, "", false},
        {"an earlier one's rollback journal",
         {{DeliveredClientDbFileName, delivered}, {"Client.mdb-journal", kept}}, "", false, "",
         false},
        {"nothing delivered", {}, "", false, "", false},
        {"the journal held by another copy", {{DeliveredClientDbFileName, delivered}}, "", true,
         "", false},
        {"records kept on a PostgreSQL server",
         {{DeliveredClientDbFileName, delivered}},
         "RecordStore=host=/nonexistent dbname=doorlock\r\n", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TTempDirectory dir;
        for (const TFileLaid& file : c.files) WriteFileBytes(dir.File(file.Name), file.Bytes);
        WriteFileBytes(dir.File("Option.ini"), "[DoorlockOption]\r\n" + c.options);
        std::unique_ptr<TJournalLock> otherCopy;
        if (c.journalHeld) otherCopy = std::make_unique<TJournalLock>(dir.File(JournalLockFileName));

        TDateTime now = 46000.5;
        std::string log;
        {
            TDoorlockService service(dir.Prefix(), [&now] { return now; });
            service.End();
            log = AnsiToUtf8(ReadFileBytes(service.Services().LogFile->FileName()));
        }
        if (c.clientDb.empty())
            EXPECT_FALSE(fs::exists(dir.File("Client.mdb")));
        else
            EXPECT_EQ(ReadFileBytes(dir.File("Client.mdb")), c.clientDb);
        EXPECT_EQ(log.find(ClientDbLaidInMessage) != std::string::npos, c.logged) << log;
    }
}

TEST(ClientDbLayInTest, AFileLaidInIsTheStoreTheServiceWritesTo) {
    const TTempDirectory dir;
    fs::copy_file(DOORLOCK_CLIENT_DB, dir.File(DeliveredClientDbFileName));
    TDateTime now = 46000.5;
    TDoorlockService service(dir.Prefix(), [&now] { return now; });
    const std::string log = AnsiToUtf8(ReadFileBytes(service.Services().LogFile->FileName()));
    // The laid-in line is the run's first, and the store opened the file without a failure.
    EXPECT_EQ(log.substr(20), std::string(ClientDbLaidInMessage) + "\r\n");
    service.End();
}

}  // namespace
}  // namespace doorlock::testing

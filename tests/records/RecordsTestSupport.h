#pragma once

// Shared by the record store tests: a temporary directory holding a fresh copy of the
// delivered Client.mdb and a real daily log, and a second SQLite connection to look into the
// file the way a reporting tool would.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "PendingWritesRecordManagerUnit.h"
#include "SqliteRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "TempDirectory.h"
#include "TextCodecUnit.h"

namespace doorlock::test {

namespace fs = std::filesystem;

using TTempDir = doorlock::testing::TTempDirectory;

// A plain connection of its own to the database file, for setting up rows and reading back.
class TSqlite {
public:
    explicit TSqlite(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &Db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(Db_));
        }
        sqlite3_busy_timeout(Db_, 5000);
    }
    ~TSqlite() { sqlite3_close_v2(Db_); }
    TSqlite(const TSqlite&) = delete;
    TSqlite& operator=(const TSqlite&) = delete;

    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(Db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in: " + sql);
        }
    }

    // The first column of the first row as text ("" for no row or NULL); the text parameter
    // goes to ?1 when the statement has one.
    std::string Text(const std::string& sql, const std::string& parameter = "") {
        TStatement statement(Db_, sql);
        if (sqlite3_bind_parameter_count(statement.Get()) > 0) {
            sqlite3_bind_text(statement.Get(), 1, parameter.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (sqlite3_step(statement.Get()) != SQLITE_ROW) {
            return "";
        }
        const unsigned char* text = sqlite3_column_text(statement.Get(), 0);
        return text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }

    std::int64_t Int(const std::string& sql) {
        TStatement statement(Db_, sql);
        EXPECT_EQ(sqlite3_step(statement.Get()), SQLITE_ROW) << sql;
        return sqlite3_column_int64(statement.Get(), 0);
    }

    class TStatement {
    public:
        TStatement(sqlite3* db, const std::string& sql) {
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &Statement_, nullptr) != SQLITE_OK) {
                throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in: " + sql);
            }
        }
        ~TStatement() { sqlite3_finalize(Statement_); }
        TStatement(const TStatement&) = delete;
        TStatement& operator=(const TStatement&) = delete;
        sqlite3_stmt* Get() const { return Statement_; }

    private:
        sqlite3_stmt* Statement_ = nullptr;
    };

    sqlite3* Get() const { return Db_; }

private:
    sqlite3* Db_ = nullptr;
};

// The messages of a log's entries, time stamps taken off, back in UTF-8.
inline std::vector<std::string> ReadLogMessages(const fs::path& logPath) {
    const std::string text = doorlock::testing::ReadFileBytes(logPath.string());
    std::vector<std::string> messages;
    constexpr std::size_t stampLength = sizeof("yyyy-mm-dd hh:nn:ss ") - 1;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find("\r\n", begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string entry = text.substr(begin, end - begin);
        messages.push_back(
            AnsiToUtf8(entry.size() > stampLength ? entry.substr(stampLength) : std::string()));
        begin = end + 2;
    }
    return messages;
}

// While it lives, the calling thread (and threads it starts) obeys file modes even when the
// tests run as root, so a read-only file or directory is read-only to the store.
class TFileModesObeyed {
public:
    TFileModesObeyed() {
        Call(SYS_capget, Saved_);
        __user_cap_data_struct lowered[2] = {Saved_[0], Saved_[1]};
        lowered[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH) |
                                  (1U << CAP_FOWNER));
        Call(SYS_capset, lowered);
    }
    ~TFileModesObeyed() { Call(SYS_capset, Saved_); }
    TFileModesObeyed(const TFileModesObeyed&) = delete;
    TFileModesObeyed& operator=(const TFileModesObeyed&) = delete;

private:
    static void Call(long call, __user_cap_data_struct* data) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(call, &header, data) != 0) {
            throw std::runtime_error("capabilities cannot be changed");
        }
    }
    __user_cap_data_struct Saved_[2]{};
};

// Another process holding the database's write lock (a write transaction left open) until
// the object goes.
class THeldDatabase {
public:
    explicit THeldDatabase(const fs::path& file) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) {
            throw std::runtime_error("no pipe");
        }
        Child_ = ::fork();
        if (Child_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            sqlite3* db = nullptr;
            const bool held =
                sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "begin immediate; insert into T_Room values('Held', 1)", nullptr,
                             nullptr, nullptr) == SQLITE_OK;
            const char answer = held ? '1' : '0';
            (void)!::write(ready[1], &answer, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);  // returns when the parent closes its end
            sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        Release_ = release[1];
        char answer = '0';
        const bool answered = ::read(ready[0], &answer, 1) == 1;
        ::close(ready[0]);
        if (!answered || answer != '1') {
            Free();
            throw std::runtime_error("the other process could not hold the database");
        }
    }
    ~THeldDatabase() { Free(); }
    THeldDatabase(const THeldDatabase&) = delete;
    THeldDatabase& operator=(const THeldDatabase&) = delete;

    // Lets the other process roll back and end; waits for it.
    void Free() {
        if (Child_ > 0) {
            ::close(Release_);
            ::waitpid(Child_, nullptr, 0);
            Child_ = -1;
        }
    }

private:
    pid_t Child_ = -1;
    int Release_ = -1;
};

// A temporary directory with a fresh copy of the delivered Client.mdb, a real log and the
// store over them (not yet opened).
class RecordStoreTest : public ::testing::Test {
protected:
    RecordStoreTest() : Log(LogPath().string()) {}

    fs::path DbPath() const { return Dir.Path() / ClientDbFileName; }
    fs::path LogPath() const { return Dir.Path() / "20240501.LOG"; }

    void CopyDeliveredDb() {
        fs::copy_file(DOORLOCK_CLIENT_DB, DbPath(), fs::copy_options::overwrite_existing);
    }

    std::vector<std::string> LogMessages() const { return ReadLogMessages(LogPath()); }

    TTempDir Dir;
    TLogFile Log;
};

// Lines the record store tells the operator, kept as they come.
class TNoticeRecorder final : public TStoreNotices {
public:
    void Notify(const std::string& line) override {
        const std::lock_guard lock(Mutex_);
        Lines_.push_back(line);
    }
    std::vector<std::string> Lines() const {
        const std::lock_guard lock(Mutex_);
        return Lines_;
    }

private:
    mutable std::mutex Mutex_;
    std::vector<std::string> Lines_;
};

}  // namespace doorlock::test

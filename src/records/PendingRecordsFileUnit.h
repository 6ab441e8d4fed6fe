#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DoorlockRecordManagerUnit.h"
#include "RecordStoreWriterUnit.h"

namespace doorlock {

class TSystemFile;

// A write kept in a file; when it was set aside, with why and the store it was meant for (as
// TRecordStoreWriter::Name gives it), both empty while it waits.
struct TKeptWrite {
    TRecordWrite Write;
    std::string Reason;
    std::string Store = {};
};

// The file names, beside the executable: the writes that wait for the store, those set aside
// because the store refused them for a lasting reason, and the lines of either that were
// found damaged.
inline constexpr const char* PendingRecordsFileName = "PendingRecords.dat";
inline constexpr const char* SetAsideRecordsFileName = "SetAsideRecords.dat";
inline constexpr const char* DamagedRecordsFileName = "DamagedRecords.dat";

// Writes of the record store kept in a small file of text lines, so that they outlast the
// program: each write is a line appended and synced to the disk before Append returns, and a
// write that has reached the store is marked by a line naming its key. Reading gives the
// writes not marked, in the order they were appended. Every line carries a checksum. A last
// line cut short by a power cut (never answered, as its sync had not returned) is passed over;
// any other line that fails its check is damaged, and Load hands its bytes back so that they
// are kept, never dropped unseen: marks name keys, so it costs no other write its place.
//
// The file is opened for each operation and locked (flock) while it is read or written, so the
// program and doorlock-records can share it. Texts are kept as they are (escaped), date-times
// bit for bit.
class TRecordWritesFile {
public:
    // The bound of the file: a write that would take it past this is refused as full.
    static constexpr std::uintmax_t DefaultMaxBytes = 8 * 1024 * 1024;

    explicit TRecordWritesFile(std::string path, std::uintmax_t maxBytes = DefaultMaxBytes);

    const std::string& Path() const { return Path_; }

    // The writes not marked written, in order, and the damaged lines as they lie. A missing
    // file holds none. Throws std::runtime_error when the file cannot be read.
    struct TLoaded {
        std::vector<TKeptWrite> Waiting;
        std::vector<std::string> Damaged;
    };
    TLoaded Load() const;
    // Appends the write (which has its key), synced. The reason it could not, or nothing.
    std::optional<std::string> Append(const TKeptWrite& kept) const;
    // Appends it without waiting for the disk: it is kept once Sync has returned, one Sync for
    // any number of appends. `made` says whether the append made the file.
    std::optional<std::string> AppendUnsynced(const TKeptWrite& kept, bool& made) const;
    // Puts what was appended on the disk, and the file's name in its directory too when
    // `directory` (the file was made since).
    std::optional<std::string> Sync(bool directory) const;
    // Marks the writes of the keys as written, in one line. Not synced: a mark a crash takes
    // makes the write be sent again, and the stores know it by its key.
    std::optional<std::string> MarkWritten(const std::vector<std::string>& keys) const;
    // Appends lines as they are (each without its line break), synced.
    std::optional<std::string> AppendLines(const std::vector<std::string>& lines) const;
    // Empties the file in place, for when every write in it is written: a crash that takes it
    // back leaves writes the stores know by their keys.
    std::optional<std::string> Clear() const;
    // Makes the file anew holding just these writes, or removes it when there are none;
    // replaces it whole, so a crash leaves the old file or the new.
    void Rewrite(const std::vector<TKeptWrite>& writes) const;
    // Removes the file, when every write in it is marked written.
    void RemoveIfAllWritten() const;

private:
    static TLoaded LoadFrom(TSystemFile& file);
    // `made`, when given, learns whether the file was made for this append.
    std::optional<std::string> AppendBytes(const std::string& bytes, bool sync,
                                           bool* made = nullptr) const;

    const std::string Path_;
    const std::uintmax_t MaxBytes_;
};


// What can be read of a damaged line: its printable bytes, a blank for each field separator
// and "\xNN" for any other byte.
std::string ReadableLine(const std::string& line);

// Every column of the write, for the log and for listing: "room 010203 time ... issued ...",
// "record key ... register ... card ...".
std::string DescribeRecordWrite(const TRecordWrite& write);

}  // namespace doorlock

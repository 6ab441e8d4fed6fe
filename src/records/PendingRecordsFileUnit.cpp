#include "PendingRecordsFileUnit.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

#include "PlatformFileUnit.h"

namespace doorlock {
namespace {

template <typename... TVisitors>
struct TOverloaded : TVisitors... {
    using TVisitors::operator()...;
};

constexpr char Separator = '\t';

// The checksum of the line's text before it.
std::string Checksum(const std::string& text) { return Fnv1a64Hex(text); }

// A text with the separator, line breaks and the escape character escaped.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: out += text[i];
        }
    }
    return out;
}

// Date-times travel as the bits of the day count, so they come back exactly.
std::string Bits(TDateTime value) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
    return hex;
}

TDateTime FromBits(const std::string& hex) {
    return std::bit_cast<TDateTime>(static_cast<std::uint64_t>(std::stoull(hex, nullptr, 16)));
}

// The fields of one line, written and read in the same order.
class TFields {
public:
    TFields() = default;
    explicit TFields(std::vector<std::string> read) : Read_(std::move(read)) {}

    void Put(const std::string& text) { Written_.push_back(Escaped(text)); }
    void Put(TDateTime value) { Written_.push_back(Bits(value)); }
    void Put(std::int64_t value) { Written_.push_back(std::to_string(value)); }

    std::string Text() { return Unescaped(Next()); }
    TDateTime DateTime() { return FromBits(Next()); }
    std::int64_t Integer() { return std::stoll(Next()); }

    const std::vector<std::string>& Written() const { return Written_; }
    bool More() const { return At_ < Read_.size(); }

private:
    const std::string& Next() {
        if (At_ >= Read_.size()) throw std::invalid_argument("too few fields");
        return Read_[At_++];
    }

    std::vector<std::string> Written_;
    std::vector<std::string> Read_;
    std::size_t At_ = 0;
};

void PutRoom(TFields& fields, const TRoomTimeWrite& room) {
    fields.Put(std::int64_t{room.Update});
    fields.Put(room.RoomNo);
    fields.Put(room.LastCheckInTime);
    fields.Put(room.IssuedAt);
}

TRoomTimeWrite GetRoom(TFields& fields) {
    TRoomTimeWrite room;
    room.Update = fields.Integer() != 0;
    room.RoomNo = fields.Text();
    room.LastCheckInTime = fields.DateTime();
    room.IssuedAt = fields.DateTime();
    return room;
}

void PutRecord(TFields& fields, const TIssueCardRecord& record) {
    fields.Put(record.IssueKey);
    fields.Put(record.RegisterId);
    fields.Put(record.CardNo);
    fields.Put(record.RoomNo);
    fields.Put(std::int64_t{record.CardType});
    fields.Put(record.LastCheckInTime);
    fields.Put(record.CheckInTime);
    fields.Put(record.CheckOutTime);
    fields.Put(std::int64_t{record.IsCopy});
    fields.Put(record.GuestName);
    fields.Put(record.OpratingTime);
}

TIssueCardRecord GetRecord(TFields& fields) {
    TIssueCardRecord record;
    record.IssueKey = fields.Text();
    record.RegisterId = fields.Text();
    record.CardNo = fields.Text();
    record.RoomNo = fields.Text();
    record.CardType = static_cast<std::int32_t>(fields.Integer());
    record.LastCheckInTime = fields.DateTime();
    record.CheckInTime = fields.DateTime();
    record.CheckOutTime = fields.DateTime();
    record.IsCopy = fields.Integer() != 0;
    record.GuestName = fields.Text();
    record.OpratingTime = fields.DateTime();
    return record;
}

// A line of text with its checksum and its line break.
std::string Line(const std::vector<std::string>& fields) {
    std::string text;
    for (const std::string& field : fields) {
        if (!text.empty()) text += Separator;
        text += field;
    }
    return text + Separator + Checksum(text) + "\n";
}

// The tags of the lines: a write with its key, a write's key marked written; and the forms the
// previous version wrote, a write without a key and a mark naming a write by its place among
// those lines.
constexpr const char* KeyedWriteTag = "K";
constexpr const char* WrittenKeyTag = "D";
constexpr const char* PlainWriteTag = "E";
constexpr const char* WrittenPlaceTag = "W";

void PutWrite(TFields& fields, const TKeptWrite& kept) {
    fields.Put(kept.Reason);
    fields.Put(kept.Store);
    std::visit(TOverloaded{
                   [&](const TRoomTimeWrite& room) {
                       fields.Put(std::string("R"));
                       PutRoom(fields, room);
                   },
                   [&](const TIssueCardRecord& record) {
                       fields.Put(std::string("I"));
                       PutRecord(fields, record);
                   },
                   [&](const TNewCardWrite& card) {
                       fields.Put(std::string("N"));
                       PutRoom(fields, card.Room);
                       PutRecord(fields, card.Record);
                   },
               },
               kept.Write);
}

std::string WriteLine(const TKeptWrite& kept) {
    TFields fields;
    fields.Put(std::string(KeyedWriteTag));
    fields.Put(KeyOf(kept.Write));
    PutWrite(fields, kept);
    return Line(fields.Written());
}

// The fields of a whole line whose checksum holds; nothing for a damaged or cut-off one.
std::optional<std::vector<std::string>> CheckedFields(const std::string& line) {
    const std::size_t last = line.rfind(Separator);
    if (last == std::string::npos || Checksum(line.substr(0, last)) != line.substr(last + 1))
        return std::nullopt;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at = line.find(Separator); at <= last; at = line.find(Separator, start)) {
        fields.push_back(line.substr(start, at - start));
        start = at + 1;
    }
    return fields;
}

// A write as its line holds it; the previous version's lines name no store.
TKeptWrite ReadWrite(TFields& fields, bool namesStore) {
    TKeptWrite kept;
    kept.Reason = fields.Text();
    if (namesStore) kept.Store = fields.Text();
    const std::string kind = fields.Text();
    if (kind == "R") {
        kept.Write = GetRoom(fields);
    } else if (kind == "I") {
        kept.Write = GetRecord(fields);
    } else if (kind == "N") {
        TNewCardWrite card;
        card.Room = GetRoom(fields);
        card.Record = GetRecord(fields);
        kept.Write = std::move(card);
    } else {
        throw std::invalid_argument("unknown kind of write");
    }
    return kept;
}

// What the lines of a file say, read one by one.
class TLineReader {
public:
    // Takes one line (without its break); false when it is damaged.
    bool Take(const std::string& line) {
        const auto fields = CheckedFields(line);
        if (!fields || fields->empty()) return false;
        try {
            TFields reader(*fields);
            const std::string tag = reader.Text();
            if (tag == KeyedWriteTag) {
                const std::string key = reader.Text();
                TKeptWrite kept = ReadWrite(reader, true);
                if (auto* room = std::get_if<TRoomTimeWrite>(&kept.Write)) room->WriteKey = key;
                if (KeyOf(kept.Write) != key) return false;
                Add(std::move(kept));
            } else if (tag == WrittenKeyTag) {
                while (reader.More()) WrittenKeys_.insert(reader.Text());
            } else if (tag == PlainWriteTag) {
                // The previous version's marks count every such line that passed its check,
                // read or not. A room write of theirs has no key: it is named by its line, the
                // same at every reading.
                const std::size_t place = PlainPlaces_.size();
                PlainPlaces_.push_back(NoWrite);
                TKeptWrite kept = ReadWrite(reader, false);
                auto* room = std::get_if<TRoomTimeWrite>(&kept.Write);
                if (room != nullptr && room->WriteKey.empty())
                    room->WriteKey = "line-" + Checksum(line);
                PlainPlaces_[place] = Add(std::move(kept));
            } else if (tag == WrittenPlaceTag) {
                WrittenPlaces_.insert(static_cast<std::size_t>(reader.Integer()));
            } else {
                return false;
            }
        } catch (const std::logic_error&) {
            // A line that does not hold together, or one of a later version.
            return false;
        }
        return true;
    }

    // The writes not marked, in the order of their lines.
    std::vector<TKeptWrite> Waiting() && {
        for (const std::size_t place : WrittenPlaces_)
            if (place < PlainPlaces_.size() && PlainPlaces_[place] != NoWrite)
                Written_[PlainPlaces_[place]] = true;
        std::vector<TKeptWrite> waiting;
        for (std::size_t at = 0; at < Writes_.size(); ++at)
            if (!Written_[at] && !WrittenKeys_.contains(KeyOf(Writes_[at].Write)))
                waiting.push_back(std::move(Writes_[at]));
        return waiting;
    }

private:
    // The write's index; a key seen before keeps its first line.
    std::size_t Add(TKeptWrite kept) {
        const auto [known, added] = Indexes_.try_emplace(KeyOf(kept.Write), Writes_.size());
        if (added) {
            Writes_.push_back(std::move(kept));
            Written_.push_back(false);
        }
        return known->second;
    }

    // The place of a previous version's line that could not be read.
    static constexpr std::size_t NoWrite = SIZE_MAX;

    std::vector<TKeptWrite> Writes_;
    std::vector<bool> Written_;
    std::map<std::string, std::size_t> Indexes_;
    std::set<std::string> WrittenKeys_;
    std::vector<std::size_t> PlainPlaces_;
    std::set<std::size_t> WrittenPlaces_;
};

// The file opened and locked for one operation; closed (and so unlocked) with the object.
// Nothing when it cannot be opened; Failure() of the last try says why.
std::unique_ptr<TSystemFile> OpenLocked(const std::string& path, TSystemFile::TOpenFor openFor,
                                        TSystemFile::TFailure& failure, std::string& reason) {
    for (;;) {
        auto file = std::make_unique<TSystemFile>(path, openFor);
        failure = file->Failure();
        reason = file->FailureText();
        if (!file->IsOpen()) return nullptr;
        if (!file->Lock()) {
            reason = file->FailureText();
            failure = TSystemFile::TFailure::Other;
            return nullptr;
        }
        // Another user removed the file while this one waited for the lock: open it anew.
        if (!file->IsRemoved()) return file;
    }
}

// Where the file's last line break ends it (0 for none); nothing when it cannot be read.
std::optional<std::uint64_t> EndOfLastWholeLine(TSystemFile& file, std::uint64_t size) {
    constexpr std::uint64_t Step = 4096;
    for (std::uint64_t end = size; end > 0;) {
        const std::uint64_t from = end > Step ? end - Step : 0;
        const std::optional<std::string> bytes = file.ReadAt(from, end - from);
        if (!bytes) return std::nullopt;
        if (const std::size_t at = bytes->rfind('\n'); at != std::string::npos)
            return from + at + 1;
        end = from;
    }
    return 0;
}

std::string ReadWhole(TSystemFile& file) {
    std::optional<std::string> bytes = file.ReadAt(0, SIZE_MAX);
    if (!bytes) throw std::runtime_error("read: " + file.FailureText());
    return std::move(*bytes);
}

}  // namespace

TRecordWritesFile::TRecordWritesFile(std::string path, std::uintmax_t maxBytes)
    : Path_(std::move(path)), MaxBytes_(maxBytes) {}

TRecordWritesFile::TLoaded TRecordWritesFile::Load() const {
    TSystemFile::TFailure failure{};
    std::string reason;
    const auto file = OpenLocked(Path_, TSystemFile::TOpenFor::Reading, failure, reason);
    if (!file) {
        if (failure == TSystemFile::TFailure::Missing) return {};
        throw std::runtime_error(Path_ + ": " + reason);
    }
    return LoadFrom(*file);
}

TRecordWritesFile::TLoaded TRecordWritesFile::LoadFrom(TSystemFile& file) {
    const std::string bytes = ReadWhole(file);
    TLineReader reader;
    TLoaded loaded;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find('\n', start);
        const bool cutShort = end == std::string::npos;
        const std::string line = bytes.substr(start, cutShort ? std::string::npos : end - start);
        start = cutShort ? bytes.size() : end + 1;
        // An empty line is what ends a line a crash cut short before the next was appended.
        if (line.empty() || reader.Take(line) || cutShort) continue;
        loaded.Damaged.push_back(line);
    }
    loaded.Waiting = std::move(reader).Waiting();
    return loaded;
}

std::optional<std::string> TRecordWritesFile::AppendBytes(const std::string& line, bool sync,
                                                          bool* made) const {
    TSystemFile::TFailure failure{};
    std::string reason;
    // The program that owns the file is the one that makes it, so the question is not raced.
    const bool making = !PathExists(Path_);
    if (made) *made = making;
    const auto file = OpenLocked(Path_, TSystemFile::TOpenFor::Appending, failure, reason);
    if (!file) return "open: " + reason;
    std::optional<std::uint64_t> size = file->Size();
    if (!size) return "stat: " + file->FailureText();
    // A line a crash cut short was never answered: it goes, so that it neither swallows this
    // one nor stands among the whole lines as a damaged one.
    if (const auto whole = EndOfLastWholeLine(*file, *size); whole != size) {
        if (!whole || !file->TruncateTo(*whole)) return "truncate: " + file->FailureText();
        size = whole;
    }
    if (*size + line.size() > MaxBytes_)
        return "full (" + std::to_string(MaxBytes_ / (1024 * 1024)) + " MiB)";
    if (!file->WriteAll(line)) return "write: " + file->FailureText();
    if (!sync) return std::nullopt;
    if (!file->Sync()) return "fsync: " + file->FailureText();
    // A file this write made lasts only once its directory says so; one that was emptied when
    // nothing waited is in its directory already.
    if (making) SyncDirectoryOf(Path_);
    return std::nullopt;
}

std::optional<std::string> TRecordWritesFile::Append(const TKeptWrite& kept) const {
    return AppendBytes(WriteLine(kept), true);
}

std::optional<std::string> TRecordWritesFile::AppendUnsynced(const TKeptWrite& kept,
                                                             bool& made) const {
    return AppendBytes(WriteLine(kept), false, &made);
}

std::optional<std::string> TRecordWritesFile::Sync(bool directory) const {
    // One file's data reaches the disk whichever descriptor asks for it.
    TSystemFile file(Path_, TSystemFile::TOpenFor::Appending);
    if (!file.IsOpen()) return "open: " + file.FailureText();
    if (!file.Sync()) return "fsync: " + file.FailureText();
    if (directory) SyncDirectoryOf(Path_);
    return std::nullopt;
}

std::optional<std::string> TRecordWritesFile::MarkWritten(
    const std::vector<std::string>& keys) const {
    TFields fields;
    fields.Put(std::string(WrittenKeyTag));
    for (const std::string& key : keys) fields.Put(key);
    return AppendBytes(Line(fields.Written()), false);
}

std::optional<std::string> TRecordWritesFile::AppendLines(
    const std::vector<std::string>& lines) const {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\n";
    return AppendBytes(bytes, true);
}

std::optional<std::string> TRecordWritesFile::Clear() const {
    TSystemFile::TFailure failure{};
    std::string reason;
    const auto file = OpenLocked(Path_, TSystemFile::TOpenFor::Appending, failure, reason);
    if (!file) return "open: " + reason;
    if (!file->TruncateTo(0)) return "truncate: " + file->FailureText();
    return std::nullopt;
}

void TRecordWritesFile::Rewrite(const std::vector<TKeptWrite>& writes) const {
    if (writes.empty()) {
        RemoveFile(Path_);
        SyncDirectoryOf(Path_);
        return;
    }
    const std::string fresh = Path_ + ".new";
    std::string bytes;
    for (const TKeptWrite& kept : writes) bytes += WriteLine(kept);
    {
        // What a crash left of an earlier rewrite is made anew.
        RemoveFile(fresh);
        TSystemFile file(fresh, TSystemFile::TOpenFor::WritingNew);
        if (!file.IsOpen()) throw std::runtime_error(fresh + ": " + file.FailureText());
        if (!file.WriteAll(bytes) || !file.Sync() || !file.Close())
            throw std::runtime_error(fresh + ": " + file.FailureText());
    }
    RenameFile(fresh, Path_);
    SyncDirectoryOf(Path_);
}

void TRecordWritesFile::RemoveIfAllWritten() const {
    TSystemFile::TFailure failure{};
    std::string reason;
    const auto file = OpenLocked(Path_, TSystemFile::TOpenFor::Reading, failure, reason);
    if (!file) return;
    const TLoaded loaded = LoadFrom(*file);
    if (!loaded.Waiting.empty() || !loaded.Damaged.empty()) return;
    RemoveFile(Path_);
    SyncDirectoryOf(Path_);
}

std::string ReadableLine(const std::string& line) {
    std::string shown;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else if (c == '\t') {
            shown += ' ';
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            shown += hex;
        }
    }
    return shown;
}


std::string DescribeRecordWrite(const TRecordWrite& write) {
    const auto time = [](TDateTime value) {
        return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value);
    };
    const auto room = [&](const TRoomTimeWrite& r) {
        return std::string(r.Update ? "房间时间" : "房间首次时间") + " RoomNo=" + r.RoomNo +
               " LastCheckInTime=" + time(r.LastCheckInTime) + " IssuedAt=" + time(r.IssuedAt);
    };
    const auto record = [&](const TIssueCardRecord& r) {
        return "发卡记录 IssueKey=" + r.IssueKey + " RegisterId=" + r.RegisterId +
               " CardNo=" + r.CardNo + " RoomNo=" + r.RoomNo +
               " CardType=" + std::to_string(r.CardType) +
               " LastCheckInTime=" + time(r.LastCheckInTime) +
               " CheckInTime=" + time(r.CheckInTime) + " CheckOutTime=" + time(r.CheckOutTime) +
               " IsCopy=" + (r.IsCopy ? "1" : "0") + " GuestName=" + r.GuestName +
               " OpratingTime=" + time(r.OpratingTime);
    };
    return std::visit(TOverloaded{room, record,
                                  [&](const TNewCardWrite& card) {
                                      return room(card.Room) + "; " + record(card.Record);
                                  }},
                      write);
}

}  // namespace doorlock

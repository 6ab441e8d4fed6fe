#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DateTimeUnit.h"
#include "DoorlockRecordManagerUnit.h"

namespace doorlock {

// A write of a room's last check-in time: UpdateLastCheckInTime's, or InsertRoom's.
struct TRoomTimeWrite {
    bool Update = true;  // otherwise InsertRoom: a room that has a time keeps it
    std::string RoomNo;
    TDateTime LastCheckInTime = 0;
    // When the card behind the write was issued (local time). A store shared by several
    // workstations replaces a room's time only with one issued later than the one it holds,
    // so a write that waited never undoes a newer card's.
    TDateTime IssuedAt = 0;
    // Names the write in the journal that keeps it until it is written, and in a store that
    // remembers what it has applied, so that a write sent again is made once. Empty for a write
    // that nobody sends twice.
    std::string WriteKey = {};
};

// Why a write did not happen: the store's message, and whether trying the same write again
// can ever succeed. A lasting failure (no permission, a value the store refuses) needs someone
// to mend its cause; anything else (the store away, busy, full) may pass. Some passing
// failures wait for the operator (tables to upgrade): their message is for the operator too.
struct TStoreFailure {
    std::string Message;
    bool Lasting = false;
    bool ForOperator = false;

    TStoreFailure(std::string message, bool lasting = false, bool forOperator = false)
        : Message(std::move(message)), Lasting(lasting), ForOperator(forOperator) {}
};

// Empty when the write was made.
using TWriteFailure = std::optional<TStoreFailure>;

// A new card's room time and its issue record, written together.
struct TNewCardWrite {
    TRoomTimeWrite Room;
    TIssueCardRecord Record;
};

// One write for the record store, as it waits or is set aside.
using TRecordWrite = std::variant<TRoomTimeWrite, TIssueCardRecord, TNewCardWrite>;

// The key that names the write in a journal and in the store: the issue record's key (a new
// card is known by its record's), or the room write's own.
const std::string& KeyOf(const TRecordWrite& write);
// Gives the write a key of its own when it has none.
void EnsureKey(TRecordWrite& write);

// What a store offers a caller that keeps the writes it could not make: each write says
// whether it reached the store instead of logging its failure. A store implements this beside
// TDoorlockRecordManager, so one pending-writes queue serves every database.
class TRecordStoreWriter {
public:
    virtual ~TRecordStoreWriter() = default;

    // The room's stored time (0 for no row or an empty column); nothing when the store could
    // not be read, which the store has logged.
    virtual std::optional<TDateTime> ReadLastCheckInTime(const std::string& RoomNo) = 0;
    // Makes the writes in order, in one transaction: nothing when all are in the store. After a
    // failure none of them is, or, where the outcome cannot be known, any may be, and the
    // caller sends them again: the store knows each by its key.
    virtual TWriteFailure TryWriteAll(const std::vector<TRecordWrite>& writes) = 0;

    // One write of each kind.
    TWriteFailure TryWriteRoomTime(const TRoomTimeWrite& write) { return TryWriteAll({write}); }
    TWriteFailure TryInsertIssueCardRecord(const TIssueCardRecord& record) {
        return TryWriteAll({record});
    }
    // A new card's room time and record, both or neither.
    TWriteFailure TryWriteNewCard(const TRoomTimeWrite& room, const TIssueCardRecord& record) {
        return TryWriteAll({TNewCardWrite{room, record}});
    }
    // Brings what was written into the store's one file where the store keeps it apart at
    // first; false while something (a reader) still holds that back. Cheap when nothing is owed.
    virtual bool Settle() = 0;
    // Closes the connection to the database, as destroying the store does, for an end of the
    // program where others still hold the store; the next operation opens it again.
    virtual void Close() = 0;
    // The store as a write set aside for it names it, with no secret in it
    // (RecordStoreName gives the same for a name).
    virtual std::string Name() const = 0;

    // The plain room writes, issued now.
    TWriteFailure TryUpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) {
        return TryWriteRoomTime({true, RoomNo, LastCheckInTime, Now()});
    }
    TWriteFailure TryInsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
        return TryWriteRoomTime({false, RoomNo, LastCheckInTime, Now()});
    }
};


// A key for one card's issue record (or one write) that no other card on any workstation gets:
// 128 bits from the operating system's random source, in hexadecimal.
std::string NewIssueKey();

// The 64-bit FNV-1a hash of the text, as 16 hexadecimal digits: a checksum that every version
// and system computes alike.
std::string Fnv1a64Hex(std::string_view text);

}  // namespace doorlock

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DateTimeUnit.h"

namespace doorlock {

// The columns of T_IssueCardRecord, named and ordered once for every code that writes or reads
// them, in one of two forms (below): as a writer has them, and as a database holds them. The
// texts are plain strings in either form: an empty text column reads as "", which is what
// every report has always shown for it.
template <typename TForm>
struct TIssueCardColumns {
    std::string RegisterId;
    std::string CardNo;
    std::string RoomNo;
    typename TForm::template MaybeEmpty<typename TForm::Integer> CardType{};
    typename TForm::template MaybeEmpty<TDateTime> LastCheckInTime{};
    typename TForm::template MaybeEmpty<TDateTime> CheckInTime{};
    typename TForm::template MaybeEmpty<TDateTime> CheckOutTime{};
    typename TForm::template MaybeEmpty<bool> IsCopy{};
    std::string GuestName;
    typename TForm::template MaybeEmpty<TDateTime> OpratingTime{};
};

// A writer has every value, and the card type is the 32-bit integer the stores take.
struct TWrittenForm {
    template <typename T>
    using MaybeEmpty = T;
    using Integer = std::int32_t;
};

// A database holds what was put in it: a file written by other tools may leave any of these
// columns empty, or hold any integer as the card type.
struct TStoredForm {
    template <typename T>
    using MaybeEmpty = std::optional<T>;
    using Integer = std::int64_t;
};

// One row of the card issue records, as InsertIssueCardRecord takes it.
struct TIssueCardRecord : TIssueCardColumns<TWrittenForm> {
    // Made once for the card, so a write sent again after an unknown outcome is known as the
    // same record by a store that keeps the key; empty until the record is handed to a store.
    std::string IssueKey = {};
};

// One row of T_IssueCardRecord as a database holds it: the columns a record was written with,
// any of which a file written by other tools may hold empty, and the row's ID, which says
// the order the rows were written in. The key a shared store keeps is no part of it: a row
// read back is shown and copied by its columns.
struct TIssueRecord : TIssueCardColumns<TStoredForm> {
    std::int64_t Id = 0;
};

// One row of T_Room: a room key and the start time written to its cards, which may be empty.
struct TRoomRecord {
    std::string RoomNo;
    std::optional<TDateTime> LastCheckInTime;
};

}  // namespace doorlock

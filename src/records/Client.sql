-- Client.mdb, the card issue record store, as the installation delivers it. The build turns
-- this file into bin/Client.mdb; the program opens that file and never creates it.
--
-- Date-times are day counts: days since 1899-12-30 with the time of day as the fraction (the
-- way the program and Access-era tools count them), stored as REAL so that every value reads
-- back bit for bit. SQLite's own date functions count Julian days instead; the views below
-- show the same rows with each date-time as a "YYYY-MM-DD HH:MM:SS.SSS" text for reports.
-- Booleans are INTEGER 0 or 1; texts are UTF-8.

-- Rows that reached the database stay there when the program is killed right after a write,
-- and a report reading the file never holds up a write.
PRAGMA journal_mode = WAL;

-- One row per room: the start time written to the room's cards, used again for copy cards.
-- RoomNo is not unique: the program works with whatever rows a room has.
CREATE TABLE T_Room (
    RoomNo          TEXT,
    LastCheckInTime REAL
);

-- One row per card issue request.
CREATE TABLE T_IssueCardRecord (
    ID              INTEGER PRIMARY KEY AUTOINCREMENT,
    RegisterId      TEXT,
    CardNo          TEXT,       -- a signed 64-bit card number in decimal
    RoomNo          TEXT,
    CardType        INTEGER,    -- 1: guest card
    LastCheckInTime REAL,
    CheckInTime     REAL,
    CheckOutTime    REAL,
    IsCopy          INTEGER,    -- 0 or 1
    GuestName       TEXT,
    OpratingTime    REAL
);

-- The questions doorlock-records is asked: a room's cards, a registration's, a card number's.
-- Each index holds the rowid too, so the rows come out of it in the order they were written.
-- A Client.mdb made before these were here gets them from the program when it starts, or from
-- doorlock-records upgrade; both run the statements of this kind from this file.
CREATE INDEX IF NOT EXISTS T_IssueCardRecord_RoomNo ON T_IssueCardRecord (RoomNo);
CREATE INDEX IF NOT EXISTS T_IssueCardRecord_RegisterId ON T_IssueCardRecord (RegisterId);
CREATE INDEX IF NOT EXISTS T_IssueCardRecord_CardNo ON T_IssueCardRecord (CardNo);

-- The keys of the writes the file holds, each with a digest of what it wrote, so that a write
-- sent again after a crash is made once; the program writes it in the same transaction as the
-- rows, and adds the table to a file made before it was here.
CREATE TABLE T_AppliedWrite (
    WriteKey    TEXT PRIMARY KEY,
    WriteDigest TEXT,
    AppliedAt   REAL
) WITHOUT ROWID;

-- Before 1899-12-30 the whole part of a day count counts days back while the fraction is
-- still the time of day (-1.25 is 1899-12-29 06:00), so such values are turned round before
-- the Julian day offset is added.
CREATE VIEW V_Room AS
SELECT rowid AS RowId,
       RoomNo,
       strftime('%Y-%m-%d %H:%M:%f',
                CASE WHEN LastCheckInTime < 0
                     THEN 2 * CAST(LastCheckInTime AS INTEGER) - LastCheckInTime
                     ELSE LastCheckInTime END + 2415018.5) AS LastCheckInTime
FROM T_Room;

CREATE VIEW V_IssueCardRecord AS
SELECT ID,
       RegisterId,
       CardNo,
       RoomNo,
       CardType,
       strftime('%Y-%m-%d %H:%M:%f',
                CASE WHEN LastCheckInTime < 0
                     THEN 2 * CAST(LastCheckInTime AS INTEGER) - LastCheckInTime
                     ELSE LastCheckInTime END + 2415018.5) AS LastCheckInTime,
       strftime('%Y-%m-%d %H:%M:%f',
                CASE WHEN CheckInTime < 0
                     THEN 2 * CAST(CheckInTime AS INTEGER) - CheckInTime
                     ELSE CheckInTime END + 2415018.5) AS CheckInTime,
       strftime('%Y-%m-%d %H:%M:%f',
                CASE WHEN CheckOutTime < 0
                     THEN 2 * CAST(CheckOutTime AS INTEGER) - CheckOutTime
                     ELSE CheckOutTime END + 2415018.5) AS CheckOutTime,
       IsCopy,
       GuestName,
       strftime('%Y-%m-%d %H:%M:%f',
                CASE WHEN OpratingTime < 0
                     THEN 2 * CAST(OpratingTime AS INTEGER) - OpratingTime
                     ELSE OpratingTime END + 2415018.5) AS OpratingTime
FROM T_IssueCardRecord;

-- The card issue record store on a PostgreSQL server, shared by the front-desk workstations
-- of one hotel. Run once against an empty database (doorlock-records init does); the program
-- itself never creates or changes a table. A store made by the previous version is brought to
-- this one by PostgresRecordStoreUpgrade.sql (doorlock-records upgrade). The build appends
-- PostgresRoomTimeOrder.sql, the trigger that keeps T_Room.TakenAt, to both.
--
-- Date-times are timestamps without time zone: the workstations' local wall-clock time, kept
-- to the microsecond. Texts are UTF-8 (the database must use that encoding).

-- One row per room: the start time written to the room's cards, used again for copy cards by
-- every workstation. The room key is unique, so two workstations that add the same room at
-- the same moment leave one row. IssuedAt is when the new card that set the time was issued,
-- on the server's clock in the workstations' local time; TakenAt is when the server took the
-- row's time (kept by the trigger). The row's time was issued no later than the earlier of the
-- two, and only a card issued after that replaces it, so a write that waited at a workstation
-- does not. Both are empty for a time a first copy card made up, which any new card's time
-- replaces.
CREATE TABLE T_Room (
    RoomNo          text PRIMARY KEY,
    LastCheckInTime timestamp,
    IssuedAt        timestamp,
    TakenAt         timestamptz
);

-- One row per card issue request, from whichever workstation issued the card.
-- IssueKey is made by the workstation for each card; a record sent again after an unknown
-- outcome carries the same key and is not added twice.
CREATE TABLE T_IssueCardRecord (
    ID              bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    IssueKey        text,
    RegisterId      text,
    CardNo          text,       -- a signed 64-bit card number in decimal
    RoomNo          text,
    CardType        integer,    -- 1: guest card
    LastCheckInTime timestamp,
    CheckInTime     timestamp,
    CheckOutTime    timestamp,
    IsCopy          boolean,
    GuestName       text,
    OpratingTime    timestamp
);

-- The questions doorlock-records is asked: a room's cards, a registration's, a card number's.
CREATE INDEX T_IssueCardRecord_RoomNo ON T_IssueCardRecord (RoomNo);
CREATE INDEX T_IssueCardRecord_RegisterId ON T_IssueCardRecord (RegisterId);
CREATE INDEX T_IssueCardRecord_CardNo ON T_IssueCardRecord (CardNo);
CREATE UNIQUE INDEX T_IssueCardRecord_IssueKey ON T_IssueCardRecord (IssueKey);

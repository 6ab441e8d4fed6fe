-- The card issue record store on a PostgreSQL server, shared by the front-desk workstations
-- of one hotel. Run once against an empty database (doorlock-records init does); the program
-- itself never creates or changes a table.
--
-- Date-times are timestamps without time zone: the workstations' local wall-clock time, kept
-- to the microsecond. Texts are UTF-8 (the database must use that encoding).

-- One row per room: the start time written to the room's cards, used again for copy cards by
-- every workstation. The room key is unique, so two workstations that add the same room at
-- the same moment leave one row.
CREATE TABLE T_Room (
    RoomNo          text PRIMARY KEY,
    LastCheckInTime timestamp
);

-- One row per card issue request, from whichever workstation issued the card.
CREATE TABLE T_IssueCardRecord (
    ID              bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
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

CREATE INDEX T_IssueCardRecord_RoomNo ON T_IssueCardRecord (RoomNo);

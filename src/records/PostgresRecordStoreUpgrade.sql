-- Brings a shared record store made by an earlier version to the present one, in place,
-- keeping every row; doorlock-records upgrade runs it in one transaction. Running it on a store
-- that is upgraded already changes nothing. The versions before had no T_Room.TakenAt; the one
-- before those had no T_Room.IssuedAt and no T_IssueCardRecord.IssueKey either. Rows from
-- before keep an empty IssueKey (no later record can be taken for them).
ALTER TABLE T_Room ADD COLUMN IF NOT EXISTS IssuedAt timestamp;
ALTER TABLE T_Room ADD COLUMN IF NOT EXISTS TakenAt timestamptz;
ALTER TABLE T_IssueCardRecord ADD COLUMN IF NOT EXISTS IssueKey text;
CREATE UNIQUE INDEX IF NOT EXISTS T_IssueCardRecord_IssueKey ON T_IssueCardRecord (IssueKey);
-- The indexes of doorlock-records' questions; a store of any version may lack the later two.
CREATE INDEX IF NOT EXISTS T_IssueCardRecord_RoomNo ON T_IssueCardRecord (RoomNo);
CREATE INDEX IF NOT EXISTS T_IssueCardRecord_RegisterId ON T_IssueCardRecord (RegisterId);
CREATE INDEX IF NOT EXISTS T_IssueCardRecord_CardNo ON T_IssueCardRecord (CardNo);

-- A row from before the upgrade was set by the room's last new card of that start time, if its
-- record is kept: its OpratingTime says when it was issued. A workstation of the first version
-- left no IssuedAt, and one of the next kept the time it replaced when a first-version desk
-- changed the row; the later of the two is the row's. The upgrade's own time would be wrong:
-- cards issued before it but after the row's (those that waited for the upgrade) must still
-- replace it. A row without such a record keeps what it has.
UPDATE T_Room SET IssuedAt = greatest(T_Room.IssuedAt, Card.OpratingTime)
FROM (SELECT RoomNo, LastCheckInTime, max(OpratingTime) AS OpratingTime
      FROM T_IssueCardRecord WHERE NOT IsCopy GROUP BY RoomNo, LastCheckInTime) AS Card
WHERE T_Room.TakenAt IS NULL AND Card.RoomNo = T_Room.RoomNo
      AND Card.LastCheckInTime = T_Room.LastCheckInTime;

-- Every issue time from before was stamped by a workstation's clock, perhaps one that ran
-- ahead: none of them was issued after now.
UPDATE T_Room SET TakenAt = now() WHERE TakenAt IS NULL AND IssuedAt IS NOT NULL;

-- Brings a shared record store made by the previous version (PostgresRecordStore.sql without
-- T_Room.IssuedAt and T_IssueCardRecord.IssueKey) to the present one, in place, keeping every
-- row; doorlock-records upgrade runs it in one transaction. Running it on a store that is
-- upgraded already changes nothing. Rows from before keep an empty IssuedAt (any new card
-- replaces their time) and an empty IssueKey (no later record can be taken for them).
ALTER TABLE T_Room ADD COLUMN IF NOT EXISTS IssuedAt timestamp;
ALTER TABLE T_IssueCardRecord ADD COLUMN IF NOT EXISTS IssueKey text;
CREATE UNIQUE INDEX IF NOT EXISTS T_IssueCardRecord_IssueKey ON T_IssueCardRecord (IssueKey);

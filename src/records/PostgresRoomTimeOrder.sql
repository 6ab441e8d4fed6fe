-- When the server took each room's time (T_Room.TakenAt). A card cannot have been issued after
-- its write reached the server, so this bounds the row's IssuedAt whatever clock stamped it: a
-- workstation whose clock runs ahead, or one of a version that sends no issue time at all,
-- cannot hold a room's time against the cards issued after it. Safe to run again: the function
-- is replaced and the trigger made anew.
CREATE OR REPLACE FUNCTION T_Room_KeepTakenAt() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'INSERT' AND NEW.IssuedAt IS NULL THEN
        -- A time a first copy card made up: no card's, and any new card's replaces it.
        NEW.TakenAt := NULL;
        RETURN NEW;
    END IF;
    IF TG_OP = 'UPDATE' THEN
        IF NEW.LastCheckInTime IS NOT DISTINCT FROM OLD.LastCheckInTime
           AND NEW.IssuedAt IS NOT DISTINCT FROM OLD.IssuedAt THEN
            RETURN NEW;
        END IF;
        IF NEW.IssuedAt IS NOT DISTINCT FROM OLD.IssuedAt THEN
            -- A new time without an issue time of its own (a workstation of a version that
            -- sends none writes its card at once): it was issued when it arrived, not when the
            -- time it replaces was.
            NEW.IssuedAt := NULL;
        END IF;
    END IF;
    NEW.TakenAt := clock_timestamp();
    RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS T_Room_KeepTakenAt ON T_Room;
CREATE TRIGGER T_Room_KeepTakenAt BEFORE INSERT OR UPDATE ON T_Room
    FOR EACH ROW EXECUTE FUNCTION T_Room_KeepTakenAt();

-- Back to UTC wall-clock times, rounded to milliseconds. The session zone is pinned to
-- UTC for this transaction so that the result does not depend on the connection's zone,
-- and a column that is already timestamp(3) then comes through unchanged.
SET LOCAL TIME ZONE 'UTC';
ALTER TABLE "servers"
    ALTER COLUMN "last_reported_at" TYPE timestamp(3) USING "last_reported_at" AT TIME ZONE 'UTC';

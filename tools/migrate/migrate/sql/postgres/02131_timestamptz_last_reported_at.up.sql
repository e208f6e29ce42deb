-- Stored values are UTC wall-clock times. The session zone is pinned to UTC for this
-- transaction so that the implicit conversion back to timestamptz cannot shift them,
-- and a column that is already timestamptz then comes through unchanged.
SET LOCAL TIME ZONE 'UTC';
ALTER TABLE "servers"
    ALTER COLUMN "last_reported_at" TYPE timestamptz USING "last_reported_at" AT TIME ZONE 'UTC';

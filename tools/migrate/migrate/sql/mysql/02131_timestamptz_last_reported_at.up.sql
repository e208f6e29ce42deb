-- MySQL's datetime type has no time-zone support, so the schema stays as it is.
-- The backend now writes and reads servers.last_reported_at as UTC, and that
-- change in its handling of reported times is all that MySQL needs.
SELECT 1;

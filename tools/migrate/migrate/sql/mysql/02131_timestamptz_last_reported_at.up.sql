-- MySQL's datetime type has no time-zone support, so there is nothing to convert here.
-- The backend's handling of reported times changes instead, and for MySQL that
-- change suffices. This file only keeps the version in step with PostgreSQL.
SELECT 1;

DROP INDEX IF EXISTS idx_timestamp;

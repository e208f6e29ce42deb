DROP INDEX IF EXISTS idx_type_date;

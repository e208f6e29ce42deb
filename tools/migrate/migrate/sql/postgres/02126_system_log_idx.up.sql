CREATE INDEX idx_type_date ON system_logs (type, date);

ALTER TABLE traffic_log DROP INDEX idx_timestamp;

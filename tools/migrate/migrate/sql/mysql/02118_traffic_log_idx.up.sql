ALTER TABLE traffic_log ADD INDEX idx_timestamp (timestamp);

CREATE INDEX IF NOT EXISTS idx_timestamp ON traffic_log ("timestamp");

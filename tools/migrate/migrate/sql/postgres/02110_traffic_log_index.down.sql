DROP INDEX IF EXISTS idx_traffic_log_time_user_sub;

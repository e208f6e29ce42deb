INSERT INTO "system" ("category", "key", "value", "type", "desc", "created_at", "updated_at")
VALUES
  ('log', 'AutoClear', 'true', 'bool', 'Auto Clear Log', '2025-04-22 14:25:16.637', '2025-04-22 14:25:16.637'),
  ('log', 'ClearDays', '7', 'int', 'Clear Days', '2025-04-22 14:25:16.637', '2025-04-22 14:25:16.637')
ON CONFLICT DO NOTHING;

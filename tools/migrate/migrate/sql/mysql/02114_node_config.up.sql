INSERT IGNORE INTO `system` (`category`, `key`, `value`, `type`, `desc`, `created_at`, `updated_at`)
VALUE
    ('server', 'TrafficReportThreshold', '0', 'int', 'Traffic report threshold', '2025-04-22 14:25:16.637', '2025-04-22 14:25:16.637'),
    ('server', 'IPStrategy', '', 'string', 'IP Strategy', '2025-04-22 14:25:16.637', '2025-04-22 14:25:16.637'),
    ('server', 'DNS', '', 'string', 'DNS', '2025-04-22 14:25:16.637', '2025-04-22 14:25:16.637'),
    ('server', 'Block', '', 'string', 'Block', '2025-04-22 14:25:16.637', '2025-04-22 14:25:16.637'),
    ('server', 'Outbound', '', 'string', 'Proxy Outbound', '2025-04-22 14:25:16.637', '2025-04-22 14:25:16.637');

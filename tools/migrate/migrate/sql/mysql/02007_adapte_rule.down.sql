-- server_rule_group is gone once 2106 has run (2106's down text does not bring it back).
SET @table_exists = (SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES
    WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'server_rule_group');
SET @sql = IF(@table_exists > 0,
    'ALTER TABLE `server_rule_group` DROP COLUMN `default`, DROP COLUMN `type`',
    'SELECT 1');
PREPARE stmt FROM @sql;
EXECUTE stmt;
DEALLOCATE PREPARE stmt;

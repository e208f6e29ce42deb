-- Guarded through INFORMATION_SCHEMA rather than DROP COLUMN IF EXISTS, which MySQL servers reject.
SET @column_exists = (
    SELECT COUNT(*) FROM INFORMATION_SCHEMA.COLUMNS
    WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'user' AND COLUMN_NAME = 'rules'
);
SET @sql = IF(@column_exists > 0, 'ALTER TABLE `user` DROP COLUMN `rules`', 'SELECT 1');
PREPARE stmt FROM @sql;
EXECUTE stmt;
DEALLOCATE PREPARE stmt;

-- Skip the column when an earlier, interrupted run already added it.
SET @ads_description_exists = (
    SELECT COUNT(*) FROM INFORMATION_SCHEMA.COLUMNS
    WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'ads' AND COLUMN_NAME = 'description'
);
SET @ads_description_sql = IF(
    @ads_description_exists = 0,
    'ALTER TABLE `ads` ADD COLUMN `description` VARCHAR(255) DEFAULT '''' COMMENT ''Description''',
    'SELECT ''Column `description` already exists'''
);
PREPARE stmt FROM @ads_description_sql;
EXECUTE stmt;
DEALLOCATE PREPARE stmt;

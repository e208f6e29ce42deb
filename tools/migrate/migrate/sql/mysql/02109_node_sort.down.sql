ALTER TABLE `nodes` DROP COLUMN `sort`;

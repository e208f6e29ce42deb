ALTER TABLE `user_subscribe` DROP COLUMN `note`;

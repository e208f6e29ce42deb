DROP TABLE IF EXISTS `user_reset_subscribe_log`;

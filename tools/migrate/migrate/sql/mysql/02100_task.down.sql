DROP TABLE IF EXISTS `email_task`;

ALTER TABLE `server_rule_group`
  DROP COLUMN `default`,
  DROP COLUMN `type`;

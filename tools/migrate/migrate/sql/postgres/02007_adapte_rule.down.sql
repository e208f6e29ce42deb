-- server_rule_group is gone once 2106 has run (2106's down text does not bring it back).
ALTER TABLE IF EXISTS "server_rule_group"
  DROP COLUMN "default",
  DROP COLUMN "type";

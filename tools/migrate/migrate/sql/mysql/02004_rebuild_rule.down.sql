DROP TABLE IF EXISTS server_rule_group;

UPDATE "subscribe" SET "inventory" = 0 WHERE "inventory" = -1;

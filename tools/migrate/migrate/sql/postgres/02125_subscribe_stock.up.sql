UPDATE "subscribe" SET "inventory" = -1 WHERE "inventory" = 0;

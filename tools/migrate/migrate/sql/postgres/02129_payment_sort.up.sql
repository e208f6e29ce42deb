ALTER TABLE "payment" ADD COLUMN IF NOT EXISTS "sort" bigint NOT NULL DEFAULT 0;

-- Existing methods keep their order by id, and rows already given a position stay as they are.
UPDATE "payment" SET "sort" = "id" WHERE "sort" = 0;

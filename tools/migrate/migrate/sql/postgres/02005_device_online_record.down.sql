DROP TABLE IF EXISTS "user_device_online_record";
ALTER TABLE "user_subscribe" DROP COLUMN IF EXISTS "finished_at";
-- application_config is gone once 2103 has run (2103's down text does not bring it back).
ALTER TABLE IF EXISTS "application_config" DROP COLUMN IF EXISTS "invitation_link";
ALTER TABLE IF EXISTS "application_config" DROP COLUMN IF EXISTS "kr_website_id";

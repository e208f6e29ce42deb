ALTER TABLE "user"
  DROP COLUMN "referral_percentage",
  DROP COLUMN "only_first_purchase";

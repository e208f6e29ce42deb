ALTER TABLE "subscribe" DROP COLUMN "show_original_price";

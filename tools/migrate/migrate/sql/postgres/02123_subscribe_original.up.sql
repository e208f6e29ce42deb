ALTER TABLE "subscribe"
    ADD COLUMN "show_original_price" BOOLEAN NOT NULL DEFAULT false;

DELETE FROM "system" WHERE "category" = 'subscribe' AND "key" = 'ShowTutorial';

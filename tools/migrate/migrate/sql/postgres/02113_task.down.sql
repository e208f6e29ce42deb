-- task, which 2113 creates, goes again; email_task is not brought back.
DROP TABLE IF EXISTS "task";

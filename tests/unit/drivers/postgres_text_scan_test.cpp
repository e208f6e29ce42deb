// Which PostgreSQL migration texts must run as they are (no transaction of the driver's around
// them, so no second attempt after a lock wait), read from the texts themselves.
#include <gtest/gtest.h>

#include "engine/postgres/pg_text_scan.h"

namespace {

using kovrin::postgres::scanText;

// Gives scanText one migration text per case and compares the reason it returns, which is empty
// when the text may run inside the driver's transaction. The first cases are look-alikes that must
// give no reason: keywords inside comments, string literals, dollar quotes and quoted identifiers,
// the BEGIN ATOMIC body of a function, or CLUSTER with a table. The rest expect one of three
// reasons: transaction control, a procedure call, or a statement refused in a transaction block. A
// DO body is the exception among quoted texts: its own BEGIN and END are ignored, but a COMMIT in
// it counts.
TEST(PostgresTextScan, FindsTransactionControlAndStatementsRefusedInATransactionBlock) {
  struct Case {
    const char* text;
    const char* runsAsItIs;  // empty: the text may run inside a transaction of the driver's
  } cases[] = {
      {"ALTER TABLE \"servers\" ADD COLUMN \"x\" int;", ""},
      {"SET LOCAL TIME ZONE 'UTC';\nALTER TABLE servers ALTER COLUMN t TYPE timestamptz;", ""},
      {"", ""},
      {"-- BEGIN;\n/* COMMIT; /* nested */ still a comment; VACUUM */ SELECT 1;", ""},
      {"INSERT INTO t VALUES ('BEGIN; COMMIT;'), (E'it\\'s; VACUUM'), ($$;ROLLBACK;$$), ($x$ COMMIT $x$);", ""},
      {"INSERT INTO \"begin\" (\"commit\") VALUES (1); SELECT $1, a$b FROM x;", ""},
      {"CREATE INDEX IF NOT EXISTS i ON t (a); CREATE UNIQUE INDEX j ON t (b);", ""},
      {"DO $$ BEGIN PERFORM 1; END $$;", ""},
      {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN true THEN 1 END; END;\n"
       "SELECT 1;",
       ""},
      {"CLUSTER t USING i;", ""},
      {"ALTER DATABASE d SET search_path = app;", ""},
      {"PREPARE p AS SELECT 1;", ""},
      {"CREATE TABLE a (id int);\nBEGIN;\nINSERT INTO a VALUES (1);\nCOMMIT;",
       "it carries its own transaction control (BEGIN in line 2)"},
      {"SELECT 1;\n\n  commit;", "it carries its own transaction control (COMMIT in line 3)"},
      {"INSERT INTO t VALUES ('a\nb');\nEND;", "it carries its own transaction control (END in line 3)"},
      {"start transaction; select 1; end", "it carries its own transaction control (START TRANSACTION in line 1)"},
      {"SAVEPOINT s;", "it carries its own transaction control (SAVEPOINT in line 1)"},
      {"PREPARE TRANSACTION 'x';", "it carries its own transaction control (PREPARE TRANSACTION in line 1)"},
      {"CALL refresh();", "it calls a procedure, which may control its own transaction (CALL in line 1)"},
      {"DO $body$ BEGIN UPDATE t SET a = 1; COMMIT; END $body$;",
       "it carries its own transaction control (a DO block that commits in line 1)"},
      {"CREATE INDEX CONCURRENTLY i ON t (a);",
       "CREATE INDEX CONCURRENTLY in line 1 cannot run inside a transaction block"},
      {"SELECT 1;\ncreate unique index concurrently if not exists i on t (a);",
       "CREATE INDEX CONCURRENTLY in line 2 cannot run inside a transaction block"},
      {"DROP INDEX CONCURRENTLY i;", "DROP INDEX CONCURRENTLY in line 1 cannot run inside a transaction block"},
      {"REINDEX (VERBOSE) TABLE CONCURRENTLY t;",
       "REINDEX CONCURRENTLY in line 1 cannot run inside a transaction block"},
      {"VACUUM (ANALYZE) t;", "VACUUM in line 1 cannot run inside a transaction block"},
      {"ALTER SYSTEM SET work_mem = '8MB';", "ALTER SYSTEM in line 1 cannot run inside a transaction block"},
      {"CREATE DATABASE other;", "CREATE DATABASE in line 1 cannot run inside a transaction block"},
      {"ALTER DATABASE d SET TABLESPACE fast;",
       "ALTER DATABASE SET TABLESPACE in line 1 cannot run inside a transaction block"},
      {"CLUSTER;", "CLUSTER in line 1 cannot run inside a transaction block"},
      {"DISCARD ALL;", "DISCARD ALL in line 1 cannot run inside a transaction block"},
      {"/* a\ncomment */ SELECT ';\n'; -- ;\nVACUUM;", "VACUUM in line 4 cannot run inside a transaction block"},
  };
  for (const auto& c : cases) EXPECT_EQ(scanText(c.text).runsAsItIs, c.runsAsItIs) << c.text;
}

}  // namespace

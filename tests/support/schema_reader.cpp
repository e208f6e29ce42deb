/*
 * Reads a database's structure from the server's catalog into plain structs and renders them as
 * text for comparison. A Scope decides which relations a query covers, a Catalog supplies the
 * connection and the dialect, and the reader functions for tables, columns, indexes and
 * constraints combine the two. readSchema runs them over the whole database, while the narrower
 * entry points read base tables and open a connection per call. Queries order their rows by name,
 * or by position within a table or index, because schemaText prints entries in the order it
 * receives them.
 */
#include "support/schema_reader.h"

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

namespace kovrin::testing {

namespace {

// Folds null into an empty string, for fields where the difference does not matter. Fields that
// must keep it take the optional directly.
std::string text(const std::optional<std::string>& v) { return v.value_or(""); }

// Table names here come from the tests' own constants.
std::string literal(const std::string& s) { return "'" + s + "'"; }

// What a reader reads: the whole database, or the base tables of its own schema (one table's
// only when named).
struct Scope {
  bool whole = false;
  std::optional<std::string> table;
  // MySQL: the database as a literal; the server reads only that database's tables for a
  // literal, and every database's for DATABASE().
  std::string database;

  // PostgreSQL: the namespaces read, for a query that joins pg_namespace as n.
  std::string pgSchemas() const {
    // The underscore is a wildcard in LIKE, so it is escaped to match literally. Temporary and
    // toast namespaces come and go with sessions and would make equal databases look different.
    return whole ? "n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast') AND n.nspname NOT LIKE "
                   "'pg\\_temp%' AND n.nspname NOT LIKE 'pg\\_toast\\_temp%'"
                 : "n.nspname = current_schema()";
  }
  // PostgreSQL: the relations read, for a query that joins their pg_class row as `rel`.
  std::string pgRelations(const std::string& rel) const {
    // The kinds are ordinary and partitioned tables, plus views, materialized views and foreign
    // tables when the whole database is read. Indexes and sequences also have pg_class rows and
    // are kept out by this list.
    std::string where =
        pgSchemas() + " AND " + rel + ".relkind IN " + (whole ? "('r', 'p', 'v', 'm', 'f')" : "('r', 'p')");
    if (table) where += " AND " + rel + ".relname = " + literal(*table);
    return where;
  }
  // MySQL: the tables read, for a query on an information_schema view with TABLE_NAME. Each
  // view is asked on its own: a join of two of them costs the server ten times as much. A
  // reader of base tables only drops the rows of the others (keptTables).
  std::string myTables(const std::string& view) const {
    // Unlike pgRelations, this does not filter by kind, so a reader of base tables must call
    // keepBaseTables afterwards or add its own condition.
    std::string where = view + ".TABLE_SCHEMA = " + literal(database);
    if (table) where += " AND " + view + ".TABLE_NAME = " + literal(*table);
    return where;
  }
};

// One connection for all the catalog queries of a read: its own, or the caller's.
class Catalog {
 public:
  explicit Catalog(const ScratchDatabase& db) : own_(std::make_unique<HeldConnection>(db)) { init(db, *own_); }
  // Here own_ stays empty and the caller's connection is borrowed, so it must outlive this object.
  Catalog(const ScratchDatabase& db, HeldConnection& connection) { init(db, connection); }
  bool pg() const { return pg_; }
  std::vector<Row> query(const std::string& sql) { return conn_->query(sql); }

 private:
  void init(const ScratchDatabase& db, HeldConnection& connection) {
    pg_ = db.dialect() == Dialect::postgres;
    conn_ = &connection;
    // Makes the server send names and comments as utf8mb4, whatever the connection's default is.
    // On a borrowed connection the setting remains in force after the read.
    if (!pg_) conn_->exec("SET NAMES utf8mb4");
  }
  std::unique_ptr<HeldConnection> own_;
  // Points at *own_ or at the caller's connection, and does not own it.
  HeldConnection* conn_ = nullptr;
  bool pg_ = false;
};

std::vector<TableInfo> tables(Catalog& c, const Scope& scope) {
  std::vector<TableInfo> out;
  if (c.pg()) {
    // The view text is asked for views and materialized views alone; for other kinds the CASE
    // yields NULL and viewDefinition stays unset. Results are read by position, so the SELECT list
    // and the r[n] below must change together.
    for (auto& r : c.query("SELECT n.nspname, c.relname, c.relkind, "
                           "CASE WHEN c.relkind IN ('v', 'm') THEN pg_get_viewdef(c.oid) END "
                           "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE " +
                           scope.pgRelations("c") + " ORDER BY 1, 2")) {
      TableInfo t;
      t.schema = text(r[0]);
      t.name = text(r[1]);
      t.kind = text(r[2]);
      t.viewDefinition = r[3];
      out.push_back(std::move(t));
    }
    return out;
  }
  std::string where = scope.myTables("t");
  // Without this condition views would be returned too, and keepBaseTables relies on this function
  // to tell it which names are base tables.
  if (!scope.whole) where += " AND t.TABLE_TYPE = 'BASE TABLE'";
  // BINARY sorts by bytes, so the order does not depend on a collation.
  for (auto& r : c.query("SELECT t.TABLE_NAME, t.TABLE_TYPE, t.ENGINE, t.TABLE_COLLATION, t.TABLE_COMMENT, "
                         "t.CREATE_OPTIONS FROM information_schema.TABLES t WHERE " +
                         where + " ORDER BY BINARY t.TABLE_NAME")) {
    TableInfo t;
    t.name = text(r[0]);
    t.kind = text(r[1]);
    t.engine = text(r[2]);
    t.collation = text(r[3]);
    t.comment = text(r[4]);
    t.createOptions = text(r[5]);
    out.push_back(std::move(t));
  }
  if (scope.whole) {
    // View texts come from their own query and are matched by name, which avoids joining two
    // information_schema views. Tables without an entry keep viewDefinition unset.
    std::map<std::string, std::string> definitions;
    for (auto& r :
         c.query("SELECT v.TABLE_NAME, v.VIEW_DEFINITION FROM information_schema.VIEWS v WHERE " + scope.myTables("v")))
      definitions[text(r[0])] = text(r[1]);
    for (auto& t : out)
      if (auto d = definitions.find(t.name); d != definitions.end()) t.viewDefinition = d->second;
  }
  return out;
}

// MySQL: drops the rows of tables other than base tables when the scope asks for base tables only.
template <class Info>
void keepBaseTables(Catalog& c, const Scope& scope, std::vector<Info>& rows) {
  // A whole read wants the views' rows as well, so nothing is dropped and the extra query is
  // saved.
  if (scope.whole) return;
  // The scope is passed on unchanged, so a read narrowed to one table looks up just that table. If
  // it turns out to be a view, the set is empty and all its rows go.
  std::set<std::string> base;
  for (auto& t : tables(c, scope)) base.insert(t.name);
  std::erase_if(rows, [&](const Info& row) { return !base.count(row.table); });
}

std::vector<ColumnInfo> columns(Catalog& c, const Scope& scope) {
  std::vector<ColumnInfo> out;
  if (c.pg()) {
    // System columns have attnum below 1, and a dropped column keeps its pg_attribute row, so both
    // are filtered out. Sorting by attnum gives the order of creation.
    for (auto& r :
         c.query("SELECT n.nspname, c.relname, a.attname, format_type(a.atttypid, a.atttypmod), "
                 "a.attnotnull, a.attidentity, a.attgenerated, pg_get_expr(d.adbin, d.adrelid), "
                 "col_description(a.attrelid, a.attnum), co.collname "
                 "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                 "JOIN pg_namespace n ON n.oid = c.relnamespace "
                 "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                 "LEFT JOIN pg_collation co ON co.oid = a.attcollation AND a.attcollation <> 100 "
                 "WHERE " +
                 scope.pgRelations("c") + " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY 1, 2, a.attnum")) {
      ColumnInfo col;
      col.schema = text(r[0]);
      col.table = text(r[1]);
      col.name = text(r[2]);
      col.type = text(r[3]);
      // The catalog stores the opposite, attnotnull, and booleans arrive as "t" or "f".
      col.nullable = text(r[4]) != "t";
      col.identity = text(r[5]);
      col.generated = text(r[6]);
      // Stays null when there is no default, which differs from a default that is an empty string.
      // For a generated column PostgreSQL keeps the generation expression in the same place, so it
      // appears here.
      col.defaultValue = r[7];
      col.comment = r[8];
      col.collation = r[9];
      out.push_back(std::move(col));
    }
    return out;
  }
  for (auto& r : c.query("SELECT c.TABLE_NAME, c.COLUMN_NAME, c.COLUMN_TYPE, c.IS_NULLABLE, c.COLUMN_DEFAULT, "
                         "c.CHARACTER_SET_NAME, c.COLLATION_NAME, c.COLUMN_COMMENT, c.EXTRA "
                         "FROM information_schema.COLUMNS c WHERE " +
                         scope.myTables("c") + " ORDER BY BINARY c.TABLE_NAME, c.ORDINAL_POSITION")) {
    // The schema field is left empty on MySQL, where a schema and a database are the same thing.
    // Tables, indexes and constraints do likewise, so lookups by schema and table still match.
    ColumnInfo col;
    col.table = text(r[0]);
    col.name = text(r[1]);
    col.type = text(r[2]);
    col.nullable = text(r[3]) == "YES";
    col.defaultValue = r[4];
    col.charset = r[5];
    col.collation = r[6];
    // MySQL reports a missing comment as an empty string, so this field is set for every MySQL
    // column, while on PostgreSQL it is null without a comment.
    col.comment = text(r[7]);
    col.extra = text(r[8]);
    out.push_back(std::move(col));
  }
  keepBaseTables(c, scope, out);
  return out;
}

std::vector<IndexInfo> indexes(Catalog& c, const Scope& scope) {
  std::vector<IndexInfo> out;
  if (c.pg()) {
    // A unique constraint and a plain unique index both have indisunique set; the EXISTS on
    // pg_constraint tells them apart. WITH ORDINALITY keeps the key order when the column names
    // are joined. An expression in an index has no pg_attribute row, so it is missing from the
    // names but still shown by pg_get_indexdef.
    for (auto& r : c.query("SELECT n.nspname, t.relname, i.relname, x.indisprimary, x.indisunique, "
                           "EXISTS (SELECT 1 FROM pg_constraint con WHERE con.conindid = x.indexrelid "
                           "        AND con.conrelid = x.indrelid AND con.contype = 'u'), "
                           "am.amname, pg_get_indexdef(x.indexrelid), "
                           "(SELECT string_agg(a.attname, ',' ORDER BY k.ord) "
                           " FROM unnest(x.indkey::int2[]) WITH ORDINALITY k(attnum, ord) "
                           " JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum) "
                           "FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
                           "JOIN pg_class t ON t.oid = x.indrelid JOIN pg_namespace n ON n.oid = t.relnamespace "
                           "JOIN pg_am am ON am.oid = i.relam WHERE " +
                           scope.pgRelations("t") + " ORDER BY 1, 2, 3")) {
      IndexInfo ix;
      ix.schema = text(r[0]);
      ix.table = text(r[1]);
      ix.name = text(r[2]);
      ix.primary = text(r[3]) == "t";
      ix.unique = text(r[4]) == "t";
      ix.uniqueConstraint = text(r[5]) == "t";
      ix.method = text(r[6]);
      ix.definition = text(r[7]);
      const std::string names = text(r[8]);
      // For "a,b" the first pass takes "a" and sets start to 2; the second finds no comma, takes
      // "b" and sets start to 4, past the size of 3, which ends the loop. An index made of
      // expressions alone has no names and skips it.
      for (std::size_t start = 0; !names.empty() && start <= names.size();) {
        auto comma = names.find(',', start);
        if (comma == std::string::npos) comma = names.size();
        // Prefix length and direction are not filled in here, since the full definition already
        // carries the direction.
        ix.columns.push_back({names.substr(start, comma - start), std::nullopt, false});
        start = comma + 1;
      }
      out.push_back(std::move(ix));
    }
    return out;
  }
  for (auto& r : c.query("SELECT s.TABLE_NAME, s.INDEX_NAME, s.NON_UNIQUE, s.INDEX_TYPE, s.COLUMN_NAME, s.SUB_PART, "
                         "s.COLLATION FROM information_schema.STATISTICS s WHERE " +
                         scope.myTables("s") + " ORDER BY BINARY s.TABLE_NAME, BINARY s.INDEX_NAME, s.SEQ_IN_INDEX")) {
    // The server returns one row per indexed column. Sorting by table, index and position puts the
    // rows of an index together, so a change of either name marks the next index. Both must be
    // compared, because index names such as PRIMARY repeat across tables.
    if (out.empty() || out.back().table != text(r[0]) || out.back().name != text(r[1])) {
      IndexInfo ix;
      ix.table = text(r[0]);
      ix.name = text(r[1]);
      ix.primary = ix.name == "PRIMARY";
      // The catalog column is NON_UNIQUE, so "0" means unique.
      ix.unique = text(r[2]) == "0";
      ix.method = text(r[3]);
      out.push_back(std::move(ix));
    }
    // SUB_PART is null when the whole column is indexed and otherwise holds the prefix length. A
    // COLLATION of "D" marks a descending column. A key part that is an expression has no column
    // name and gets an empty one.
    out.back().columns.push_back({text(r[4]), r[5], text(r[6]) == "D"});
  }
  keepBaseTables(c, scope, out);
  return out;
}

// `onlyKind` uses the server's own spelling, a contype letter on PostgreSQL and words such as
// FOREIGN KEY on MySQL. Empty means all kinds.
std::vector<ConstraintInfo> constraints(Catalog& c, const Scope& scope, const std::string& onlyKind = "") {
  std::vector<ConstraintInfo> out;
  if (c.pg()) {
    const std::string sql =
        "SELECT n.nspname, c.relname, con.conname, con.contype, pg_get_constraintdef(con.oid) "
        "FROM pg_constraint con JOIN pg_class c ON c.oid = con.conrelid "
        "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE " +
        scope.pgRelations("c") + (onlyKind.empty() ? "" : " AND con.contype = " + literal(onlyKind)) +
        " ORDER BY 1, 2, 3";
    // The braces fill schema, table, name, kind and definition in that order, matching the SELECT
    // list.
    for (auto& r : c.query(sql)) out.push_back({text(r[0]), text(r[1]), text(r[2]), text(r[3]), r[4]});
    return out;
  }
  // Keyed by table as well as name, so that checks with the same name on different tables keep
  // their own clauses.
  std::map<std::pair<std::string, std::string>, std::string> checks;  // (table, name) -> clause
  for (auto& r : c.query("SELECT cc.TABLE_NAME, cc.CONSTRAINT_NAME, cc.CHECK_CLAUSE FROM "
                         "information_schema.CHECK_CONSTRAINTS cc WHERE cc.CONSTRAINT_SCHEMA = " +
                         literal(scope.database)))
    checks[{text(r[0]), text(r[1])}] = text(r[2]);
  for (auto& r :
       c.query("SELECT tc.TABLE_NAME, tc.CONSTRAINT_NAME, tc.CONSTRAINT_TYPE "
               "FROM information_schema.TABLE_CONSTRAINTS tc WHERE " +
               scope.myTables("tc") + (onlyKind.empty() ? "" : " AND tc.CONSTRAINT_TYPE = " + literal(onlyKind)) +
               " ORDER BY BINARY tc.TABLE_NAME, BINARY tc.CONSTRAINT_NAME, tc.CONSTRAINT_TYPE")) {
    ConstraintInfo k{"", text(r[0]), text(r[1]), text(r[2]), std::nullopt};
    // The kind is tested too, since a constraint of another kind may share the name of a check. On
    // MySQL checks are thus the one kind with a definition; for the others it stays unset.
    if (auto check = checks.find({k.table, k.name}); check != checks.end() && k.kind == "CHECK")
      k.definition = check->second;
    out.push_back(std::move(k));
  }
  keepBaseTables(c, scope, out);
  return out;
}

// For queries that select a single text column; any further columns would be ignored.
std::vector<std::string> firstColumn(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (auto& r : rows) out.push_back(text(r[0]));
  return out;
}

// Makes an absent value visible in the text, where an empty string would print as nothing.
std::string field(const std::optional<std::string>& v) { return v ? *v : "<null>"; }

}  // namespace

LiveSchema readSchema(const ScratchDatabase& db) {
  HeldConnection connection(db);
  return readSchema(db, connection);
}

LiveSchema readSchema(const ScratchDatabase& db, HeldConnection& connection) {
  Catalog c(db, connection);
  // The fields are whole, table and database: everything in the database, with no table singled
  // out.
  const Scope whole{true, std::nullopt, db.name()};
  LiveSchema s;
  if (c.pg()) {
    s.schemas = firstColumn(c.query("SELECT n.nspname FROM pg_namespace n WHERE " + whole.pgSchemas() + " ORDER BY 1"));
    s.extensions = firstColumn(c.query(
        "SELECT e.extname || ' ' || n.nspname FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace "
        "ORDER BY 1"));
    // The server formats each collation into a finished line, so schemaText prints it as it
    // stands.
    s.collations = firstColumn(
        c.query("SELECT format('%s.%s | provider=%s | deterministic=%s | collate=%s | ctype=%s', n.nspname, "
                "c.collname, c.collprovider, c.collisdeterministic, c.collcollate, c.collctype) "
                "FROM pg_collation c JOIN pg_namespace n ON n.oid = c.collnamespace WHERE " +
                whole.pgSchemas() + " ORDER BY 1"));
    // These are the sequence's settings, not its current value, so two databases that have drawn
    // different numbers of ids still compare equal.
    for (auto& r : c.query("SELECT n.nspname, c.relname, format_type(s.seqtypid, NULL), s.seqstart, "
                           "s.seqincrement, s.seqmin, s.seqmax, s.seqcycle FROM pg_sequence s "
                           "JOIN pg_class c ON c.oid = s.seqrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
                           "WHERE " +
                           whole.pgSchemas() + " ORDER BY 1, 2"))
      s.sequences.push_back(
          {text(r[0]), text(r[1]), text(r[2]), text(r[3]), text(r[4]), text(r[5]), text(r[6]), text(r[7]) == "t"});
  } else {
    auto defaults = c.query(
        "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
        "WHERE SCHEMA_NAME = " +
        literal(db.name()));
    // With no row returned both values stay unset, and schemaText then leaves out the database
    // line.
    if (!defaults.empty()) {
      s.charset = defaults[0][0];
      s.collation = defaults[0][1];
    }
  }
  s.tables = tables(c, whole);
  s.columns = columns(c, whole);
  s.indexes = indexes(c, whole);
  s.constraints = constraints(c, whole);
  return s;
}

std::string schemaText(const LiveSchema& s) {
  std::ostringstream out;
  for (auto& name : s.schemas) out << "schema " << name << "\n";
  for (auto& e : s.extensions) out << "extension " << e << "\n";
  for (auto& c : s.collations) out << "collation " << c << "\n";
  if (s.charset || s.collation)
    out << "database | charset=" << field(s.charset) << " | collation=" << field(s.collation) << "\n";

  using Key = std::pair<std::string, std::string>;  // schema, table
  // The maps hold pointers into `s`, which must stay unchanged while they are used. Within a table
  // the entries keep the order in which the reader delivered them.
  std::map<Key, std::vector<const ColumnInfo*>> columnsOf;
  std::map<Key, std::vector<const IndexInfo*>> indexesOf;
  std::map<Key, std::vector<const ConstraintInfo*>> constraintsOf;
  for (auto& c : s.columns) columnsOf[{c.schema, c.table}].push_back(&c);
  for (auto& i : s.indexes) indexesOf[{i.schema, i.table}].push_back(&i);
  for (auto& k : s.constraints) constraintsOf[{k.schema, k.table}].push_back(&k);

  // The tables drive the output: an entry whose table is not in the list is not printed, and a
  // table without entries gets an empty list from operator[] and prints its heading alone.
  for (auto& t : s.tables) {
    const Key key{t.schema, t.name};
    out << "table " << (t.schema.empty() ? "" : t.schema + ".") << t.name << " | kind=" << t.kind;
    // The PostgreSQL reader leaves these four fields empty, so its table lines end after the kind.
    if (!t.engine.empty() || !t.collation.empty() || !t.comment.empty() || !t.createOptions.empty())
      out << " | engine=" << t.engine << " | collation=" << t.collation << " | comment=" << t.comment
          << " | options=" << t.createOptions;
    out << "\n";
    for (auto* c : columnsOf[key]) {
      out << "  column " << c->name << " | " << c->type << " | " << (c->nullable ? "NULL" : "NOT NULL")
          << " | default=" << field(c->defaultValue);
      // PostgreSQL marks GENERATED ALWAYS with "a"; the other non-empty value means BY DEFAULT.
      if (!c->identity.empty()) out << " | identity=" << (c->identity == "a" ? "always" : "by default");
      if (!c->generated.empty()) out << " | generated=stored";
      if (c->comment) out << " | comment=" << *c->comment;
      if (c->charset) out << " | charset=" << *c->charset;
      if (c->collation) out << " | collation=" << *c->collation;
      if (!c->extra.empty()) out << " | extra=" << c->extra;
      out << "\n";
    }
    for (auto* i : indexesOf[key]) {
      out << "  index " << i->name << " | "
          << (i->primary  ? "primary"
              : i->unique ? "unique"
                          : "nonunique")
          << " | " << i->method << " | ";
      // PostgreSQL supplies a complete definition. For MySQL the list is put together from the
      // parts: a column name with prefix length 10 followed by a descending column created gives
      // "(name(10), created DESC)".
      if (!i->definition.empty()) {
        out << i->definition;
      } else {
        out << "(";
        for (std::size_t n = 0; n < i->columns.size(); ++n) {
          const auto& col = i->columns[n];
          out << (n ? ", " : "") << col.name;
          if (col.prefixLength) out << "(" << *col.prefixLength << ")";
          if (col.descending) out << " DESC";
        }
        out << ")";
      }
      out << "\n";
    }
    for (auto* k : constraintsOf[key]) {
      out << "  constraint " << k->name << " | " << k->kind;
      if (k->definition) out << " | " << *k->definition;
      out << "\n";
    }
    if (t.viewDefinition) out << "  definition " << *t.viewDefinition << "\n";
  }
  // Filled by the PostgreSQL branch of readSchema alone, so MySQL text ends with the tables.
  for (auto& q : s.sequences)
    out << "sequence " << q.schema << "." << q.name << " | " << q.type << " | start=" << q.start
        << " | increment=" << q.increment << " | min=" << q.minimum << " | max=" << q.maximum
        << (q.cycles ? " | cycle" : "") << "\n";
  return out.str();
}

std::vector<TableInfo> readTables(const ScratchDatabase& db) {
  Catalog c(db);
  // The false restricts the read to base tables, which is why callers such as rowCounts meet no
  // views.
  return tables(c, {false, std::nullopt, db.name()});
}

std::vector<ColumnInfo> readColumns(const ScratchDatabase& db, const std::optional<std::string>& table) {
  Catalog c(db);
  // An unset `table` reads every base table. A name that matches none gives an empty result, not
  // an error.
  return columns(c, {false, table, db.name()});
}

std::vector<IndexInfo> readIndexes(const ScratchDatabase& db, const std::optional<std::string>& table) {
  Catalog c(db);
  return indexes(c, {false, table, db.name()});
}

std::vector<ConstraintInfo> readForeignKeys(const ScratchDatabase& db) {
  Catalog c(db);
  // The kind is filtered in the query itself. On PostgreSQL the definition holds the full foreign
  // key clause; on MySQL the entries carry just table, name and kind.
  return constraints(c, {false, std::nullopt, db.name()}, c.pg() ? "f" : "FOREIGN KEY");
}

}  // namespace kovrin::testing

// A fresh database brought to the newest version in one `up` holds exactly the schema
// below, written out by hand table by table. Column cells read: name, MySQL type,
// PostgreSQL type, nullable, default; "a|b" gives the MySQL and the PostgreSQL form
// where the two differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/catalog_lines.h"
#include "support/embedded_set.h"
#include "support/test_db.h"

namespace kovrin::testing {
namespace {

// Runs `up` on empty scratch databases and compares the server's catalog with literals kept here.
// For the main test, `finalTables()` holds one entry per table covering both dialects;
// `expectedColumns()` and `expectedIndexes()` turn an entry into text lines for one dialect, which
// must equal what `liveColumns()` and `liveIndexes()` read back, order included. The other two
// tests query the catalogs directly for what those lines leave out: extensions, engine, collation
// and comments. The tests share nothing but the constant tables, as each one migrates a database
// of its own.
constexpr bool N = true;    // nullable
constexpr bool NN = false;  // NOT NULL

// One column for both dialects. The name and the default pass through `pick()`, so they may hold
// an `a|b` pair, as `Identifier|identifier` does in `user_device`. The types have a field per
// dialect and are copied as they stand, so a bar in them would end up in the expected line. The
// pointers are stored without copying the text, which suits the string literals used here.
struct Col {
  const char* name;
  const char* mysqlType;
  const char* pgType;
  bool nullable;
  // Compared as text with the default that `liveColumns()` prints, so the spelling counts: string
  // defaults keep their quotes, as in `'yaml'`, numbers have none, as in `0.00`, and an empty
  // string is written `''`, which is not the same as `NULL`.
  const char* def;
};

// An aggregate filled by position, so an entry that needs no special order still writes `{}`
// before its index lists. Those two lists have the same type: swapping them compiles and shows up
// only as failed comparisons on both servers.
struct Table {
  const char* name;
  // The order is part of the check, and PostgreSQL is held to it too unless `pgOrder` is filled.
  std::vector<Col> columns;               // in MySQL order
  // Replaces the whole order instead of adjusting it, so it has to list every column under its
  // PostgreSQL name. One left out drops from the expected lines, and the live column then shows up
  // as unexpected.
  std::vector<std::string> pgOrder;       // PostgreSQL order where it differs
  // The primary key must not be repeated here, because `expectedIndexes()` adds it. The order of
  // the entries is free, as the lines are sorted there.
  std::vector<std::string> mysqlIndexes;  // besides PRIMARY (id)
  // Names often differ from the MySQL ones because PostgreSQL index names are unique within a
  // schema, while MySQL's are unique within a table. Five tables have an `idx_user_id` on MySQL;
  // on PostgreSQL these carry the table's name in front, as in `withdrawals_idx_user_id`.
  std::vector<std::string> pgIndexes;     // besides <table>_pkey (id)
};

// The first column of each table in `finalTables()`. Its default has no bar, so `liveColumns()`
// must report the same word, `identity`, on both servers. The primary key on it is not stated here
// but comes from `expectedIndexes()`.
const Col kId{"id", "bigint", "bigint", NN, "identity"};
// Shorthand for the usual nullable time column with three fractional digits and no time zone. A
// column that departs from this in any cell is written out in full: `user_subscribe.start_time` is
// NOT NULL with a default, `withdrawals.created_at` has no fractional digits, and
// `servers.last_reported_at` has a time zone on PostgreSQL. The name pointer is kept, so it has to
// outlive the Col.
Col ts3(const char* name) { return {name, "datetime(3)", "timestamp(3)", N, "NULL"}; }

// A migration that changes the schema needs its result entered here by hand, for both dialects, or
// the comparisons fail. The number of entries matters as well: the MySQL options test expects
// exactly as many tables, besides `schema_migrations`, as there are entries.
const std::vector<Table>& finalTables() {
  // Built on the first call and kept until the program ends, so callers can hold references to its
  // entries while they loop.
  static const std::vector<Table> tables = {
      {"ads",
       {kId,
        {"title", "varchar(255)", "varchar(255)", NN, "''"},
        {"type", "varchar(255)", "varchar(255)", NN, "''"},
        {"content", "text", "text", N, "NULL"},
        {"target_url", "varchar(512)", "varchar(512)", N, "''"},
        {"start_time", "datetime", "timestamp", N, "NULL"},
        {"end_time", "datetime", "timestamp", N, "NULL"},
        {"status", "tinyint(1)", "smallint", N, "0"},
        ts3("created_at"),
        ts3("updated_at"),
        {"description", "varchar(255)", "varchar(255)", N, "''"}},
       {},
       {},
       {"idx_ads_content_trgm gin (content gin_trgm_ops)", "idx_ads_title_trgm gin (title gin_trgm_ops)"}},
      {"announcement",
       {kId,
        {"title", "varchar(255)", "varchar(255)", NN, "''"},
        {"content", "text", "text", N, "NULL"},
        {"show", "tinyint(1)", "boolean", NN, "0|false"},
        {"pinned", "tinyint(1)", "boolean", NN, "0|false"},
        {"popup", "tinyint(1)", "boolean", NN, "0|false"},
        ts3("created_at"),
        ts3("updated_at")},
       {},
       {},
       {"idx_announcement_content_trgm gin (content gin_trgm_ops)",
        "idx_announcement_title_trgm gin (title gin_trgm_ops)"}},
      {"auth_method",
       {kId,
        {"method", "varchar(255)", "varchar(255)", NN, "''"},
        {"config", "text", "text", NN, "-"},
        {"enabled", "tinyint(1)", "boolean", NN, "0|false"},
        ts3("created_at"),
        ts3("updated_at")},
       {},
       {"uni_auth_method unique (method)"},
       {"uni_auth_method unique (method)"}},
      {"coupon",
       {kId,
        {"name", "varchar(255)", "varchar(255)", NN, "''"},
        {"code", "varchar(255)", "varchar(255)", NN, "''"},
        {"count", "bigint", "bigint", NN, "0"},
        {"type", "tinyint(1)", "smallint", NN, "1"},
        {"discount", "bigint", "bigint", NN, "0"},
        {"start_time", "bigint", "bigint", NN, "0"},
        {"expire_time", "bigint", "bigint", NN, "0"},
        {"user_limit", "bigint", "bigint", NN, "0"},
        {"subscribe", "varchar(255)", "varchar(255)", NN, "''"},
        {"used_count", "bigint", "bigint", NN, "0"},
        {"enable", "tinyint(1)", "boolean", NN, "1|true"},
        ts3("created_at"),
        ts3("updated_at")},
       {},
       {"idx_coupon_name (name(191))", "uni_coupon_code unique (code)"},
       {"idx_coupon_code_pattern (code text_pattern_ops)", "idx_coupon_name_pattern (name text_pattern_ops)",
        "uni_coupon_code unique (code)"}},
      {"document",
       {kId,
        {"title", "varchar(255)", "varchar(255)", NN, "''"},
        {"content", "text", "text", N, "NULL"},
        {"tags", "varchar(255)", "varchar(255)", NN, "''"},
        {"show", "tinyint(1)", "boolean", NN, "1|true"},
        ts3("created_at"),
        ts3("updated_at")},
       {},
       {},
       {"idx_document_content_trgm gin (content gin_trgm_ops)", "idx_document_title_trgm gin (title gin_trgm_ops)"}},
      {"nodes",
       {kId,
        {"name", "varchar(100)", "varchar(100)", NN, "''"},
        {"tags", "varchar(255)", "varchar(255)", NN, "''"},
        {"port", "smallint unsigned", "integer", NN, "0"},
        {"address", "varchar(255)", "varchar(255)", NN, "''"},
        {"server_id", "bigint", "bigint", NN, "0"},
        {"protocol", "varchar(100)", "varchar(100)", NN, "''"},
        {"enabled", "tinyint(1)", "boolean", NN, "1|true"},
        {"sort", "int unsigned", "integer", NN, "0"},
        ts3("created_at"),
        ts3("updated_at")},
       {"id", "name", "tags", "port", "address", "server_id", "protocol", "enabled", "created_at", "updated_at",
        "sort"},
       {"idx_nodes_address (address(191))", "idx_nodes_name (name)", "idx_nodes_port (port)",
        "idx_nodes_tags (tags(191))"},
       {"idx_nodes_address_pattern (address text_pattern_ops)", "idx_nodes_name_pattern (name text_pattern_ops)",
        "idx_nodes_port (port)", "idx_nodes_tags_pattern (tags text_pattern_ops)"}},
      {"order",
       {kId,
        {"parent_id", "bigint", "bigint", N, "NULL"},
        {"user_id", "bigint", "bigint", NN, "0"},
        {"order_no", "varchar(255)", "varchar(255)", NN, "''"},
        {"type", "tinyint(1)", "smallint", NN, "1"},
        {"quantity", "bigint", "bigint", NN, "1"},
        {"price", "bigint", "bigint", NN, "0"},
        {"amount", "bigint", "bigint", NN, "0"},
        {"gift_amount", "bigint", "bigint", NN, "0"},
        {"discount", "bigint", "bigint", NN, "0"},
        {"coupon", "varchar(255)", "varchar(255)", N, "NULL"},
        {"coupon_discount", "bigint", "bigint", NN, "0"},
        {"commission", "bigint", "bigint", NN, "0"},
        {"payment_id", "bigint", "bigint", NN, "-1"},
        {"method", "varchar(255)", "varchar(255)", NN, "''"},
        {"fee_amount", "bigint", "bigint", NN, "0"},
        {"trade_no", "varchar(255)", "varchar(255)", N, "NULL"},
        {"status", "tinyint(1)", "smallint", NN, "1"},
        {"subscribe_id", "bigint", "bigint", NN, "0"},
        {"subscribe_token", "varchar(255)", "varchar(255)", N, "NULL"},
        {"is_new", "tinyint(1)", "boolean", NN, "0|false"},
        ts3("created_at"),
        ts3("updated_at")},
       {},
       {"idx_order_coupon (coupon(191))", "idx_order_trade_no (trade_no(191))", "uni_order_order_no unique (order_no)"},
       {"idx_order_coupon_pattern (coupon text_pattern_ops)", "idx_order_order_no_pattern (order_no text_pattern_ops)",
        "idx_order_trade_no_pattern (trade_no text_pattern_ops)", "uni_order_order_no unique (order_no)"}},
      {"payment",
       {kId,
        {"name", "varchar(100)", "varchar(100)", NN, "''"},
        {"platform", "varchar(100)", "varchar(100)", NN, "-"},
        {"description", "text", "text", N, "NULL"},
        {"icon", "varchar(255)", "varchar(255)", N, "''"},
        {"domain", "varchar(255)", "varchar(255)", N, "''"},
        {"config", "text", "text", NN, "-"},
        {"fee_mode", "tinyint(1)", "smallint", NN, "0"},
        {"fee_percent", "bigint", "bigint", N, "0"},
        {"fee_amount", "bigint", "bigint", N, "0"},
        {"sort", "bigint", "bigint", NN, "0"},
        {"enable", "tinyint(1)", "boolean", NN, "0|false"},
        {"token", "varchar(255)", "varchar(255)", N, "NULL"}},
       {"id", "name", "platform", "description", "icon", "domain", "config", "fee_mode", "fee_percent", "fee_amount",
        "enable", "token", "sort"},
       {"idx_payment_name (name)", "uni_payment_token unique (token)"},
       {"idx_payment_name_pattern (name text_pattern_ops)", "uni_payment_token unique (token)"}},
      {"server_config_overrides",
       {kId,
        {"server_id", "bigint", "bigint", NN, "-"},
        {"ip_strategy", "varchar(32)", "varchar(32)", N, "NULL"},
        {"dns", "text", "text", N, "NULL"},
        {"block", "text", "text", N, "NULL"},
        {"outbound", "text", "text", N, "NULL"},
        ts3("created_at"),
        ts3("updated_at")},
       {},
       {"uni_server_config_overrides_server_id unique (server_id)"},
       {"uni_server_config_overrides_server_id unique (server_id)"}},
      {"servers",
       {kId,
        {"name", "varchar(100)", "varchar(100)", NN, "''"},
        {"country", "varchar(128)", "varchar(128)", NN, "''"},
        {"city", "varchar(128)", "varchar(128)", NN, "''"},
        {"ratio", "decimal(4,2)", "numeric(4,2)", NN, "0.00"},
        {"address", "varchar(100)", "varchar(100)", NN, "''"},
        {"sort", "bigint", "bigint", NN, "0"},
        {"protocols", "text", "text", N, "NULL"},
        {"last_reported_at", "datetime(3)", "timestamptz", N, "NULL"},
        ts3("created_at"),
        ts3("updated_at")},
       {},
       {"idx_servers_address (address)", "idx_servers_name (name)"},
       {"idx_servers_address_pattern (address text_pattern_ops)", "idx_servers_name_pattern (name text_pattern_ops)"}},
      {"subscribe",
       {kId,
        {"name", "varchar(255)", "varchar(255)", NN, "''"},
        {"language", "varchar(255)", "varchar(255)", NN, "''"},
        {"description", "text", "text", N, "NULL"},
        {"unit_price", "bigint", "bigint", NN, "0"},
        {"unit_time", "varchar(255)", "varchar(255)", NN, "''"},
        {"discount", "text", "text", N, "NULL"},
        {"replacement", "bigint", "bigint", NN, "0"},
        {"inventory", "bigint", "bigint", NN, "0"},
        {"traffic", "bigint", "bigint", NN, "0"},
        {"speed_limit", "bigint", "bigint", NN, "0"},
        {"device_limit", "bigint", "bigint", NN, "0"},
        {"quota", "bigint", "bigint", NN, "0"},
        {"show", "tinyint(1)", "boolean", NN, "0|false"},
        {"sell", "tinyint(1)", "boolean", NN, "0|false"},
        {"sort", "bigint", "bigint", NN, "0"},
        {"deduction_ratio", "bigint", "bigint", N, "0"},
        {"allow_deduction", "tinyint(1)", "boolean", N, "1|true"},
        {"reset_cycle", "bigint", "bigint", N, "0"},
        {"renewal_reset", "tinyint(1)", "boolean", N, "0|false"},
        ts3("created_at"),
        {"show_original_price", "tinyint(1)", "boolean", NN, "0|false"},
        ts3("updated_at"),
        {"nodes", "varchar(255)", "varchar(255)", NN, "''"},
        {"node_tags", "varchar(255)", "varchar(255)", NN, "''"}},
       {"id",
        "name",
        "description",
        "unit_price",
        "unit_time",
        "discount",
        "replacement",
        "inventory",
        "traffic",
        "speed_limit",
        "device_limit",
        "quota",
        "show",
        "sell",
        "sort",
        "deduction_ratio",
        "allow_deduction",
        "reset_cycle",
        "renewal_reset",
        "created_at",
        "updated_at",
        "nodes",
        "node_tags",
        "language",
        "show_original_price"},
       {},
       {"idx_subscribe_description_trgm gin (description gin_trgm_ops)",
        "idx_subscribe_name_trgm gin (name gin_trgm_ops)"}},
      {"subscribe_application",
       {kId,
        {"name", "varchar(255)", "varchar(255)", NN, "''"},
        {"icon", "mediumtext", "text", N, "NULL"},
        {"description", "varchar(255)", "varchar(255)", N, "NULL"},
        {"scheme", "varchar(255)", "varchar(255)", NN, "''"},
        {"user_agent", "varchar(255)", "varchar(255)", NN, "''"},
        {"is_default", "tinyint(1)", "boolean", NN, "0|false"},
        {"subscribe_template", "mediumtext", "text", N, "NULL"},
        {"output_format", "varchar(50)", "varchar(50)", NN, "'yaml'"},
        {"download_link", "text", "text", NN, "-"},
        ts3("created_at"),
        ts3("updated_at")},
       {},
       {},
       {}},
      {"system",
       {kId,
        {"category", "varchar(100)", "varchar(100)", NN, "''"},
        {"key", "varchar(100)", "varchar(100)", NN, "''"},
        {"value", "text", "text", NN, "-"},
        {"type", "varchar(50)", "varchar(50)", NN, "''"},
        {"desc", "text", "text", NN, "-"},
        ts3("created_at"),
        ts3("updated_at")},
       {},
       {"index_key (key)", "uni_system_key unique (key)"},
       {"system_index_key (key)", "uni_system_key unique (key)"}},
      {"system_logs",
       {kId,
        {"type", "tinyint(1)", "smallint", NN, "0"},
        {"date", "varchar(20)", "varchar(20)", N, "NULL"},
        {"object_id", "bigint", "bigint", NN, "0"},
        {"content", "text", "text", NN, "-"},
        ts3("created_at")},
       {},
       {"idx_object_id (object_id)", "idx_type (type)", "idx_type_date (type, date)"},
       {"idx_system_logs_content_trgm gin (content gin_trgm_ops)", "idx_type_date (type, date)",
        "system_logs_idx_object_id (object_id)", "system_logs_idx_type (type)"}},
      {"task",
       {kId,
        {"type", "tinyint", "smallint", NN, "-"},
        {"scope", "text", "text", N, "NULL"},
        {"content", "text", "text", N, "NULL"},
        {"status", "tinyint", "smallint", NN, "0"},
        {"errors", "text", "text", N, "NULL"},
        {"total", "bigint unsigned", "bigint", NN, "0"},
        {"current", "bigint unsigned", "bigint", NN, "0"},
        ts3("created_at"),
        ts3("updated_at")},
       {},
       {},
       {}},
      {"ticket",
       {kId,
        {"title", "varchar(255)", "varchar(255)", NN, "''"},
        {"description", "text", "text", N, "NULL"},
        {"user_id", "bigint", "bigint", NN, "0"},
        {"status", "tinyint(1)", "smallint", NN, "1"},
        ts3("created_at"),
        ts3("updated_at")},
       {},
       {},
       {"idx_ticket_description_trgm gin (description gin_trgm_ops)",
        "idx_ticket_title_trgm gin (title gin_trgm_ops)"}},
      {"ticket_follow",
       {kId,
        {"ticket_id", "bigint", "bigint", NN, "0"},
        {"from", "varchar(255)", "varchar(255)", NN, "''"},
        {"type", "tinyint(1)", "smallint", NN, "1"},
        {"content", "text", "text", N, "NULL"},
        ts3("created_at")},
       {},
       {},
       {}},
      {"traffic_log",
       {kId,
        {"server_id", "bigint", "bigint", NN, "-"},
        {"user_id", "bigint", "bigint", NN, "-"},
        {"subscribe_id", "bigint", "bigint", NN, "-"},
        {"download", "bigint", "bigint", N, "0"},
        {"upload", "bigint", "bigint", N, "0"},
        {"timestamp", "datetime(3)", "timestamp(3)", NN, "CURRENT_TIMESTAMP(3)"}},
       {},
       {"idx_server_id (server_id)", "idx_subscribe_id (subscribe_id)", "idx_timestamp (timestamp)",
        "idx_traffic_log_time_user_sub (timestamp, user_id, subscribe_id)", "idx_user_id (user_id)"},
       {"idx_timestamp (timestamp)", "idx_traffic_log_time_user_sub (timestamp, user_id, subscribe_id)",
        "traffic_log_idx_server_id (server_id)", "traffic_log_idx_subscribe_id (subscribe_id)",
        "traffic_log_idx_user_id (user_id)"}},
      {"user",
       {kId,
        {"password", "varchar(100)", "varchar(255)", NN, "-"},
        {"algo", "varchar(20)", "varchar(20)", NN, "'default'"},
        {"salt", "varchar(20)", "varchar(20)", NN, "'default'"},
        {"avatar", "text", "text", N, "NULL"},
        {"balance", "bigint", "bigint", N, "0"},
        {"telegram", "bigint", "bigint", N, "NULL"},
        {"refer_code", "varchar(20)", "varchar(20)", N, "''"},
        {"referer_id", "bigint", "bigint", N, "NULL"},
        {"commission", "bigint", "bigint", N, "0"},
        {"referral_percentage", "tinyint unsigned", "smallint", NN, "0"},
        {"only_first_purchase", "tinyint(1)", "boolean", NN, "1|true"},
        {"gift_amount", "bigint", "bigint", N, "0"},
        {"enable", "tinyint(1)", "boolean", NN, "1|true"},
        {"is_admin", "tinyint(1)", "boolean", NN, "0|false"},
        {"valid_email", "tinyint(1)", "smallint", NN, "0"},
        {"enable_email_notify", "tinyint(1)", "smallint", NN, "0"},
        {"enable_telegram_notify", "tinyint(1)", "smallint", NN, "0"},
        {"enable_balance_notify", "tinyint(1)", "boolean", NN, "0|false"},
        {"enable_login_notify", "tinyint(1)", "boolean", NN, "0|false"},
        {"enable_subscribe_notify", "tinyint(1)", "boolean", NN, "0|false"},
        {"enable_trade_notify", "tinyint(1)", "boolean", NN, "0|false"},
        ts3("created_at"),
        {"rules", "text", "text", N, "NULL"},
        ts3("updated_at"),
        ts3("deleted_at"),
        {"is_del", "bigint unsigned", "bigint", N, "NULL"}},
       {"id",
        "password",
        "avatar",
        "balance",
        "telegram",
        "refer_code",
        "referer_id",
        "commission",
        "gift_amount",
        "enable",
        "is_admin",
        "valid_email",
        "enable_email_notify",
        "enable_telegram_notify",
        "enable_balance_notify",
        "enable_login_notify",
        "enable_subscribe_notify",
        "enable_trade_notify",
        "created_at",
        "updated_at",
        "deleted_at",
        "is_del",
        "referral_percentage",
        "only_first_purchase",
        "algo",
        "salt",
        "rules"},
       {"idx_referer (referer_id)", "idx_user_refer_code (refer_code)"},
       {"idx_user_refer_code_pattern (refer_code text_pattern_ops)", "user_idx_referer (referer_id)"}},
      {"user_auth_methods",
       {kId,
        {"user_id", "bigint", "bigint", NN, "-"},
        {"auth_type", "varchar(255)", "varchar(255)", NN, "-"},
        {"auth_identifier", "varchar(255)", "varchar(255)", NN, "-"},
        {"verified", "tinyint(1)", "boolean", NN, "0|false"},
        ts3("created_at"),
        ts3("updated_at")},
       {},
       {"idx_auth_identifier unique (auth_identifier)", "idx_user_id (user_id)"},
       {"idx_auth_identifier unique (auth_identifier)",
        "idx_user_auth_identifier_pattern (auth_identifier text_pattern_ops)",
        "user_auth_methods_idx_user_id (user_id)"}},
      {"user_device",
       {kId,
        {"user_id", "bigint", "bigint", NN, "-"},
        {"subscribe_id", "bigint", "bigint", N, "NULL"},
        {"ip", "varchar(191)", "varchar(191)", N, "NULL"},
        {"Identifier|identifier", "varchar(191)", "varchar(191)", N, "NULL"},
        {"user_agent", "varchar(64)", "varchar(64)", N, "NULL"},
        {"online", "tinyint(1)", "boolean", NN, "0|false"},
        {"enabled", "tinyint(1)", "boolean", NN, "1|true"},
        ts3("created_at"),
        ts3("updated_at")},
       {},
       {"idx_user_id (user_id)"},
       {"user_device_idx_user_id (user_id)"}},
      {"user_device_online_record",
       {kId,
        {"user_id", "bigint", "bigint", NN, "-"},
        {"identifier", "varchar(255)", "varchar(255)", NN, "-"},
        {"online_time", "datetime", "timestamp", N, "NULL"},
        {"offline_time", "datetime", "timestamp", N, "NULL"},
        {"online_seconds", "bigint", "bigint", N, "NULL"},
        {"duration_days", "bigint", "bigint", N, "NULL"},
        {"created_at", "datetime", "timestamp", N, "NULL"}},
       {},
       {},
       {}},
      {"user_subscribe",
       {kId,
        {"user_id", "bigint", "bigint", NN, "-"},
        {"order_id", "bigint", "bigint", NN, "-"},
        {"subscribe_id", "bigint", "bigint", NN, "-"},
        {"start_time", "datetime(3)", "timestamp(3)", NN, "CURRENT_TIMESTAMP(3)"},
        ts3("expire_time"),
        {"finished_at", "datetime", "timestamp", N, "NULL"},
        {"traffic", "bigint", "bigint", N, "0"},
        {"download", "bigint", "bigint", N, "0"},
        {"upload", "bigint", "bigint", N, "0"},
        {"token", "varchar(255)", "varchar(255)", N, "''"},
        {"uuid", "varchar(255)", "varchar(255)", N, "''"},
        {"status", "tinyint(1)", "smallint", N, "0"},
        {"note", "varchar(500)", "varchar(500)", NN, "''"},
        ts3("created_at"),
        ts3("updated_at")},
       {"id", "user_id", "order_id", "subscribe_id", "start_time", "expire_time", "traffic", "download", "upload",
        "token", "uuid", "status", "created_at", "updated_at", "finished_at", "note"},
       {"idx_order_id (order_id)", "idx_subscribe_id (subscribe_id)", "idx_token (token)", "idx_user_id (user_id)",
        "idx_uuid (uuid)", "uni_user_subscribe_token unique (token)", "uni_user_subscribe_uuid unique (uuid)"},
       {"uni_user_subscribe_token unique (token)", "uni_user_subscribe_uuid unique (uuid)",
        "user_subscribe_idx_order_id (order_id)", "user_subscribe_idx_subscribe_id (subscribe_id)",
        "user_subscribe_idx_token (token)", "user_subscribe_idx_user_id (user_id)", "user_subscribe_idx_uuid (uuid)"}},
      {"withdrawals",
       {kId,
        {"user_id", "bigint", "bigint", NN, "-"},
        {"amount", "bigint", "bigint", NN, "-"},
        {"content", "text", "text", N, "NULL"},
        {"status", "tinyint(1)", "smallint", NN, "0"},
        {"reason", "varchar(500)", "varchar(500)", NN, "''"},
        {"created_at", "datetime", "timestamp", NN, "-"},
        {"updated_at", "datetime", "timestamp", NN, "-"}},
       {},
       {"idx_user_id (user_id)"},
       {"withdrawals_idx_user_id (user_id)"}},
  };
  return tables;
}

// Tables that earlier versions created and later ones removed.
const std::vector<std::string> kRemovedTables = {"application",
                                                 "application_config",
                                                 "application_version",
                                                 "email_task",
                                                 "message_log",
                                                 "server",
                                                 "server_group",
                                                 "server_rule_group",
                                                 "sms",
                                                 "subscribe_group",
                                                 "subscribe_type",
                                                 "user_balance_log",
                                                 "user_commission_log",
                                                 "user_gift_amount_log",
                                                 "user_login_log",
                                                 "user_reset_subscribe_log",
                                                 "user_subscribe_log"};

// Chooses the dialect's half of a cell: `0|false` gives `0` for MySQL and `false` for PostgreSQL,
// and a cell without a bar, such as `''`, is returned whole for both. The first bar is the split,
// so a value that itself contains one cannot be written in a cell.
std::string pick(const char* cell, Dialect d) {
  std::string s = cell;
  auto bar = s.find('|');
  if (bar == std::string::npos) return s;
  return d == Dialect::mysql ? s.substr(0, bar) : s.substr(bar + 1);
}

// Builds the lines that `liveColumns()` should return for one table. The cell row `show`,
// `tinyint(1)`, `boolean`, NN, `0|false` becomes `show | tinyint(1) | NOT NULL | 0` for MySQL and
// `show | boolean | NOT NULL | false` for PostgreSQL. The separators and the wording have to
// follow `liveColumns()`, since whole lines are compared.
std::vector<std::string> expectedColumns(const Table& t, Dialect d) {
  // Lines are kept by name, apart from their order, so that the PostgreSQL order can be put in
  // place afterwards without describing a column twice.
  std::map<std::string, std::string> byName;
  std::vector<std::string> order;
  for (const Col& c : t.columns) {
    // Picked before it is used as the key, so `pgOrder` must use the PostgreSQL half:
    // `identifier`, not `Identifier|identifier`.
    const std::string name = pick(c.name, d);
    byName[name] = name + " | " + (d == Dialect::mysql ? c.mysqlType : c.pgType) + " | " +
                   (c.nullable ? "NULL" : "NOT NULL") + " | " + pick(c.def, d);
    order.push_back(name);
  }
  // PostgreSQL appends an added column at the end of the table, while MySQL can place it after a
  // named one. In `nodes`, `sort` follows `enabled` on MySQL but comes last, after `updated_at`,
  // on PostgreSQL. An empty list means the two orders agree.
  if (d == Dialect::postgres && !t.pgOrder.empty()) order = t.pgOrder;
  std::vector<std::string> lines;
  // A name in `pgOrder` that no column describes, a misspelling for instance, yields a line that
  // says so. Plain `byName[name]` would insert an empty string, and the failure would show a blank
  // line without the name.
  for (const auto& name : order) lines.push_back(byName.count(name) ? byName[name] : name + " | (not described)");
  return lines;
}

// Adds the primary key to the listed indexes and sorts the result. For `auth_method` on MySQL this
// gives `PRIMARY primary (id)`, then `uni_auth_method unique (method)`; on PostgreSQL the first
// line is `auth_method_pkey primary (id)` instead. Each table is thus required to have a primary
// key on `id` alone.
std::vector<std::string> expectedIndexes(const Table& t, Dialect d) {
  // A copy, so the line added below does not end up in the shared table and pile up with repeated
  // calls.
  std::vector<std::string> lines = d == Dialect::mysql ? t.mysqlIndexes : t.pgIndexes;
  // MySQL names every primary key `PRIMARY`; PostgreSQL by default derives the name from the
  // table, so it differs from table to table.
  lines.push_back(d == Dialect::mysql ? "PRIMARY primary (id)" : std::string(t.name) + "_pkey primary (id)");
  // The position of the key's line depends on its name: for `user` on PostgreSQL, `user_pkey`
  // belongs after `user_idx_referer`, so putting it first would not do. The comparison is by
  // bytes, and `liveIndexes()` has to return its lines in that same order.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Carries the dialect as its parameter and holds no state, so the tests below can run in any order
// and a failure on one server leaves the other's result alone.
class FinalSchema : public ::testing::TestWithParam<Dialect> {};

// Checks from the outside in: exit status and report, then the set of table names, then the
// columns and indexes of one table after another. From the names on, the checks are EXPECTs, so a
// single run lists the differences of all tables instead of stopping at the first.
TEST_P(FinalSchema, OneUpFromNothingBuildsTheNewestSchema) {
  const Dialect d = GetParam();
  ScratchDatabase db(d);
  auto run = db.migrate({"up"}, "", 600);
  // Stops the test here, because a half-built schema would bury the tool's own error under a
  // mismatch for nearly every table.
  ASSERT_EQ(run.status, 0) << run.err;
  // Compares the whole of standard output, so any extra line fails too. The version comes from
  // `newest()` and not from a literal, so a new migration needs no edit on this line even when it
  // needs one in `finalTables()`.
  EXPECT_EQ(run.out, "schema_migrations: version=" + kovrin::testing::newest() + " dirty=false\n");

  // The tool's own version table has no entry in `finalTables()`. It has to be present, but its
  // columns and indexes are not compared.
  std::vector<std::string> expectedNames = {"schema_migrations"};
  for (const auto& t : finalTables()) expectedNames.push_back(t.name);
  // Puts `schema_migrations` in its place among the others, ahead of `server_config_overrides`.
  // `liveTables()` must return its names in the same byte order, since the vectors are compared
  // element by element.
  std::sort(expectedNames.begin(), expectedNames.end());
  const auto tables = liveTables(db);
  EXPECT_EQ(tables, expectedNames);
  // The comparison above already fails if one of these is left over; counting them one by one adds
  // a message that names the table and says it should be gone.
  for (const auto& gone : kRemovedTables)
    EXPECT_EQ(std::count(tables.begin(), tables.end(), gone), 0) << gone << " should be gone";

  // Walks the expected tables, not the live ones, so a table that should not exist is reported by
  // the name check alone.
  for (const auto& t : finalTables()) {
    // The comparisons below print lines that hold column and index names but not always the
    // table's, so the trace adds it to each failure.
    SCOPED_TRACE(t.name);
    // Comparing the complete lists catches a missing, extra or misplaced column as well as a wrong
    // type, nullability or default.
    EXPECT_EQ(liveColumns(db, t.name), expectedColumns(t, d));
    EXPECT_EQ(liveIndexes(db, t.name), expectedIndexes(t, d));
  }
}

// Covers properties of the database and its tables that have no place in the column and index
// lines. The two branches share no check, because the catalogs differ and so do the things worth
// asking of them.
TEST_P(FinalSchema, TableOptionsAndExtensions) {
  const Dialect d = GetParam();
  ScratchDatabase db(d);
  auto run = db.migrate({"up"}, "", 600);
  ASSERT_EQ(run.status, 0) << run.err;
  if (d == Dialect::postgres) {
    // The `gin_trgm_ops` indexes in `finalTables()` depend on this extension. Its name is unique
    // within a database, so the count is either 0 or 1.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_extension WHERE extname = 'pg_trgm'"), "1");
    // PostgreSQL files a column's comment under the oid of its table, so this one join counts
    // comments on tables and on columns together. Limiting it to the current schema keeps out the
    // comments that the system catalogs carry themselves.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_description d JOIN pg_class c ON c.oid = d.objoid "
                        "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = current_schema()"),
              "0");
    // Time-zone awareness is PostgreSQL's alone, and only in this one column.
    auto zoned = db.query(
        "SELECT table_name || '.' || column_name FROM information_schema.columns "
        "WHERE table_schema = current_schema() AND data_type = 'timestamp with time zone'");
    // An ASSERT because the next line reads the first row, which an empty result does not have.
    // More than one row fails as well: a second zoned column would mean that some other time
    // column has changed its type.
    ASSERT_EQ(zoned.size(), 1u);
    EXPECT_EQ(zoned[0][0], "servers.last_reported_at");
  } else {
    // The version table is left out because it has no entry in `finalTables()`, and the row count
    // below is compared with that list.
    auto rows = db.query(
        "SELECT TABLE_NAME, ENGINE, TABLE_COLLATION FROM information_schema.TABLES "
        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME <> 'schema_migrations' ORDER BY TABLE_NAME");
    // Without this an empty result would pass, since the loop would then have nothing to check.
    ASSERT_EQ(rows.size(), finalTables().size());
    for (auto& r : rows) {
      EXPECT_EQ(r[1], "InnoDB") << *r[0];
      // This is the table's default collation, which applies to text columns that name none of
      // their own; a column with a different one would not be noticed here.
      EXPECT_EQ(r[2], "utf8mb4_general_ci") << *r[0];
    }
    // The MySQL side of the column that has a time zone on PostgreSQL. COLUMN_TYPE is read because
    // it includes the precision; DATA_TYPE would say just `datetime`, and a lost `(3)` would go
    // unseen.
    EXPECT_EQ(db.scalar("SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                        "AND TABLE_NAME = 'servers' AND COLUMN_NAME = 'last_reported_at'"),
              "datetime(3)");
  }
}

// The MySQL comments of what 2111 to 2131 added; PostgreSQL holds no comments at all.
TEST(FinalSchemaComments, LateColumnsCarryTheirMysqlComments) {
  struct Comment {
    const char* table;
    const char* column;
    // Matched exactly, including case and punctuation. An empty text is a check too: MySQL reports
    // a column without a comment as an empty string, and `server_config_overrides.id` is expected
    // to be one.
    const char* text;
  };
  // Lists `task`, `withdrawals` and `server_config_overrides` column by column, then single
  // columns of tables such as `subscribe` and `user`. A column that is missing from the list is
  // not checked, so a migration that adds a commented column needs an entry here to have its
  // comment covered.
  const std::vector<Comment> comments = {
      {"task", "id", "ID"},
      {"task", "type", "Task Type"},
      {"task", "scope", "Task Scope"},
      {"task", "content", "Task Content"},
      {"task", "status", "Task Status: 0: Pending, 1: In Progress, 2: Completed, 3: Failed"},
      {"task", "errors", "Task Errors"},
      {"task", "total", "Total Number"},
      {"task", "current", "Current Number"},
      {"task", "created_at", "Creation Time"},
      {"task", "updated_at", "Update Time"},
      {"withdrawals", "id", "Primary Key"},
      {"withdrawals", "user_id", "User ID"},
      {"withdrawals", "amount", "Withdrawal Amount"},
      {"withdrawals", "content", "Withdrawal Content"},
      {"withdrawals", "status", "Withdrawal Status"},
      {"withdrawals", "reason", "Rejection Reason"},
      {"withdrawals", "created_at", "Creation Time"},
      {"withdrawals", "updated_at", "Update Time"},
      {"server_config_overrides", "id", ""},
      {"server_config_overrides", "server_id", "Server ID"},
      {"server_config_overrides", "ip_strategy", "IP strategy override, NULL means inherit"},
      {"server_config_overrides", "dns", "DNS override, NULL means inherit"},
      {"server_config_overrides", "block", "Block override, NULL means inherit"},
      {"server_config_overrides", "outbound", "Outbound override, NULL means inherit"},
      {"server_config_overrides", "created_at", "Creation Time"},
      {"server_config_overrides", "updated_at", "Update Time"},
      {"subscribe", "language", "Language"},
      {"subscribe", "show_original_price", "display the original price: 0 not display, 1 display"},
      {"ads", "description", "Description"},
      {"user", "algo", "Encryption Algorithm"},
      {"user", "salt", "Password Salt"},
      {"user", "rules", "User rules for subscription"},
      {"user_subscribe", "note", "User note for subscription"},
      {"payment", "sort", "Sort"},
  };
  // MySQL alone is migrated here; that PostgreSQL has no comments is settled by the count in the
  // options test.
  ScratchDatabase db(Dialect::mysql);
  auto run = db.migrate({"up"}, "", 600);
  ASSERT_EQ(run.status, 0) << run.err;
  // One query per entry, so each wrong comment is reported separately and the rest are still
  // checked. The table and column names go into the SQL unescaped, so an entry must not contain a
  // quote. The message adds both names because the failed expression shows just the texts that
  // differ.
  for (const auto& c : comments)
    EXPECT_EQ(db.scalar(std::string("SELECT COLUMN_COMMENT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                                    "DATABASE() AND TABLE_NAME = '") +
                        c.table + "' AND COLUMN_NAME = '" + c.column + "'"),
              c.text)
        << c.table << "." << c.column;
}

// Runs both parameterized tests on both servers and names the instances after the dialect instead
// of the default index 0 or 1. Googletest requires such suffixes to be unique and to consist of
// letters, digits and underscores, which `dialectName()` has to respect.
INSTANTIATE_TEST_SUITE_P(Dialects, FinalSchema, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return std::string(dialectName(info.param)); });

}  // namespace
}  // namespace kovrin::testing

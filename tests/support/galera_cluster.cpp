/*
 * Addresses a scratch database through a chosen cluster node, either as arguments for the tool or
 * as a direct client connection. The node's DSN supplies the server and login, and the database
 * name is put in separately. NodeConnection keeps one client handle from construction to
 * destruction, so session state such as a named lock lasts as long as the object.
 */
#include "support/galera_cluster.h"

#include <mysql.h>

#include <stdexcept>

#include "support/server_url.h"

namespace kovrin::testing {

std::vector<std::string> galeraNodes() {
  std::vector<std::string> nodes;
  // The order is kept: index 0 is the node of the first variable.
  for (const char* name : {"KOVRIN_TEST_GALERA_DSN_1", "KOVRIN_TEST_GALERA_DSN_2", "KOVRIN_TEST_GALERA_DSN_3"})
    nodes.push_back(requiredEnv(name));
  return nodes;
}

std::string dsnOnNode(const ScratchDatabase& db, const std::string& node, const std::string& query) {
  return parseMysqlDsn(node).forDatabase(db.name(), query);
}

std::vector<std::string> migrateArgsOnNode(const ScratchDatabase& db, const std::string& node,
                                           const std::vector<std::string>& command, const std::string& query) {
  std::vector<std::string> args = {"-driver=mysql", "-dsn=" + dsnOnNode(db, node, query)};
  // The options come first and the command's words follow them.
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// Defined here so that the header needs no mysql.h.
struct NodeConnection::Handle {
  MYSQL* conn = nullptr;
};

NodeConnection::NodeConnection(const std::string& node, const std::string& database, const std::string& programName)
    : handle_(std::make_unique<Handle>()) {
  const MysqlServerDsn a = parseMysqlDsn(node);
  handle_->conn = mysql_init(nullptr);
  if (!handle_->conn) throw std::runtime_error("mysql_init failed");
  unsigned timeout = 30;
  // Options take effect only when set between mysql_init and mysql_real_connect.
  mysql_optionsv(handle_->conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  my_bool noTls = 0;
  mysql_optionsv(handle_->conn, MYSQL_OPT_SSL_ENFORCE, &noTls);
  mysql_optionsv(handle_->conn, MYSQL_OPT_CONNECT_ATTR_ADD, "program_name", programName.c_str());
  if (!mysql_real_connect(handle_->conn, a.host().c_str(), a.user.c_str(), nullptr, database.c_str(), a.port(), nullptr,
                          0)) {
    // The message is copied before mysql_close frees the handle it lives in. The close is needed
    // here because the destructor does not run when a constructor throws.
    std::string why = mysql_error(handle_->conn);
    mysql_close(handle_->conn);
    throw std::runtime_error("mysql connect to " + node + ": " + why);
  }
}

// Ending the session also makes the server release the named locks it held.
NodeConnection::~NodeConnection() { mysql_close(handle_->conn); }

unsigned long NodeConnection::threadId() const { return mysql_thread_id(handle_->conn); }

std::vector<Row> NodeConnection::query(const std::string& sql) {
  if (mysql_real_query(handle_->conn, sql.data(), sql.size()) != 0)
    throw std::runtime_error("mysql: " + std::string(mysql_error(handle_->conn)) + " in: " + sql);
  std::vector<Row> rows;
  // A null result means the statement returned no result set, so the row list stays empty.
  if (MYSQL_RES* res = mysql_store_result(handle_->conn)) {
    const unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW r = mysql_fetch_row(res)) {
      Row row;
      // A null field pointer is SQL NULL and becomes nullopt, which keeps it apart from an empty
      // string.
      for (unsigned i = 0; i < n; ++i) row.emplace_back(r[i] ? std::optional<std::string>(r[i]) : std::nullopt);
      rows.push_back(std::move(row));
    }
    mysql_free_result(res);
  }
  return rows;
}

}  // namespace kovrin::testing

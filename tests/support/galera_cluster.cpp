#include "support/galera_cluster.h"

#include <mysql.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace kovrin::testing {

namespace {

// "root@tcp(127.0.0.1:56400)/" -> user "root", host "127.0.0.1", port 56400
struct NodeAddress {
  std::string user, host;
  unsigned port = 3306;
};

NodeAddress parseNode(const std::string& node) {
  NodeAddress a;
  auto at = node.find('@');
  auto open = node.find('(');
  auto close = node.find(')');
  if (at == std::string::npos || open == std::string::npos || close == std::string::npos)
    throw std::runtime_error("not a node DSN: " + node);
  a.user = node.substr(0, at);
  auto address = node.substr(open + 1, close - open - 1);
  auto colon = address.rfind(':');
  a.host = address.substr(0, colon);
  if (colon != std::string::npos) a.port = static_cast<unsigned>(std::stoul(address.substr(colon + 1)));
  return a;
}

}  // namespace

std::vector<std::string> galeraNodes() {
  std::map<std::string, std::string> values;
  for (const char* name : {"KOVRIN_TEST_GALERA_DSN_1", "KOVRIN_TEST_GALERA_DSN_2", "KOVRIN_TEST_GALERA_DSN_3"})
    if (const char* v = std::getenv(name); v && *v) values[name] = v;
  if (values.size() < 3) {
    const char* dir = std::getenv("KOVRIN_GALERA_DIR");
    if (!dir || !*dir)
      throw std::runtime_error("no Galera cluster: set KOVRIN_TEST_GALERA_DSN_1..3 or KOVRIN_GALERA_DIR");
    std::ifstream env(std::string(dir) + "/env");
    for (std::string line; std::getline(env, line);)
      if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  std::vector<std::string> nodes;
  for (const char* name : {"KOVRIN_TEST_GALERA_DSN_1", "KOVRIN_TEST_GALERA_DSN_2", "KOVRIN_TEST_GALERA_DSN_3"}) {
    auto it = values.find(name);
    if (it == values.end()) throw std::runtime_error(std::string("no Galera cluster: ") + name + " unknown");
    nodes.push_back(it->second);
  }
  return nodes;
}

std::string dsnOnNode(const ScratchDatabase& db, const std::string& node, const std::string& query) {
  std::string head = node.substr(0, node.rfind('/'));
  return "mysql://" + head + "/" + db.name() + (query.empty() ? "" : "?" + query);
}

std::vector<std::string> migrateArgsOnNode(const ScratchDatabase& db, const std::string& node,
                                           const std::vector<std::string>& command, const std::string& query) {
  std::vector<std::string> args = {"-driver=mysql", "-dsn=" + dsnOnNode(db, node, query)};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

struct NodeConnection::Handle {
  MYSQL* conn = nullptr;
};

NodeConnection::NodeConnection(const std::string& node, const std::string& database, const std::string& programName)
    : handle_(std::make_unique<Handle>()) {
  const NodeAddress a = parseNode(node);
  handle_->conn = mysql_init(nullptr);
  if (!handle_->conn) throw std::runtime_error("mysql_init failed");
  unsigned timeout = 30;
  mysql_optionsv(handle_->conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  my_bool noTls = 0;
  mysql_optionsv(handle_->conn, MYSQL_OPT_SSL_ENFORCE, &noTls);
  mysql_optionsv(handle_->conn, MYSQL_OPT_CONNECT_ATTR_ADD, "program_name", programName.c_str());
  if (!mysql_real_connect(handle_->conn, a.host.c_str(), a.user.c_str(), nullptr, database.c_str(), a.port, nullptr,
                          0)) {
    std::string why = mysql_error(handle_->conn);
    mysql_close(handle_->conn);
    throw std::runtime_error("mysql connect to " + node + ": " + why);
  }
}

NodeConnection::~NodeConnection() { mysql_close(handle_->conn); }

unsigned long NodeConnection::threadId() const { return mysql_thread_id(handle_->conn); }

std::vector<Row> NodeConnection::query(const std::string& sql) {
  if (mysql_real_query(handle_->conn, sql.data(), sql.size()) != 0)
    throw std::runtime_error("mysql: " + std::string(mysql_error(handle_->conn)) + " in: " + sql);
  std::vector<Row> rows;
  if (MYSQL_RES* res = mysql_store_result(handle_->conn)) {
    const unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW r = mysql_fetch_row(res)) {
      Row row;
      for (unsigned i = 0; i < n; ++i) row.emplace_back(r[i] ? std::optional<std::string>(r[i]) : std::nullopt);
      rows.push_back(std::move(row));
    }
    mysql_free_result(res);
  }
  return rows;
}

}  // namespace kovrin::testing

#include "engine/mysql/my_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

#include "engine/mysql/my_option_file.h"
#include "engine/shared/redact.h"

namespace kovrin::mysql {

namespace {

struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using Stmt = std::unique_ptr<MYSQL_STMT, StmtCloser>;

void setTls(MYSQL* h, const ClientConfig& c) {
  my_bool on = 1, off = 0;
  switch (c.tls) {
    case TlsMode::off:
      return;
    case TlsMode::verify:
      mysql_optionsv(h, MYSQL_OPT_SSL_ENFORCE, &on);
      mysql_optionsv(h, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
      return;
    case TlsMode::skipVerify:
      mysql_optionsv(h, MYSQL_OPT_SSL_ENFORCE, &on);
      mysql_optionsv(h, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
      return;
    case TlsMode::preferred:
      // Asks for TLS without requiring it: a server that does not offer it is talked to in plain.
      mysql_ssl_set(h, nullptr, nullptr, nullptr, nullptr, nullptr);
      mysql_optionsv(h, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
      return;
    case TlsMode::profile: {
      const TlsProfile& p = c.tlsProfile;
      mysql_optionsv(h, MYSQL_OPT_SSL_ENFORCE, &on);
      // Skipping verification ignores the roots altogether.
      if (!p.skipVerify) mysql_optionsv(h, MYSQL_OPT_SSL_CA, p.caFile.c_str());
      mysql_optionsv(h, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, p.skipVerify ? &off : &on);
      if (!p.certFile.empty()) {
        mysql_optionsv(h, MYSQL_OPT_SSL_CERT, p.certFile.c_str());
        mysql_optionsv(h, MYSQL_OPT_SSL_KEY, p.keyFile.c_str());
      }
      return;
    }
  }
}

// A server that vanishes without closing the connection is noticed within about two
// minutes, while a long migration statement may still run for as long as it needs.
void keepAlive(MYSQL* h) {
  int fd = static_cast<int>(mysql_get_socket(h));
  if (fd < 0) return;
  int on = 1, idle = 60, interval = 10, count = 6;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

Result<ClientConfig> withOptionFileCredentials(ClientConfig c, Observer& observer) {
  if (c.credentialsComplete) return c;
  c.credentialsComplete = true;
  if (!c.password.empty()) return c;
  auto files = readOptionFiles(defaultOptionFiles(), c.optionFile);
  if (!files.ok()) return files.error;
  for (const std::string& warning : files.value.warnings) observer.notice(warning);
  if (c.user.empty() && files.value.user) c.user = *files.value.user;
  if (files.value.password)
    c.password = *files.value.password;
  else
    c.passwordGiven = false;
  return c;
}

Result<std::unique_ptr<Connection>> Connection::open(const ClientConfig& config) {
  auto login = withOptionFileCredentials(config, Observer::none());
  if (!login.ok()) return login.error;
  const ClientConfig& c = login.value;
  MYSQL* h = mysql_init(nullptr);
  if (!h) return Error::make("out of memory");
  std::unique_ptr<Connection> conn(new Connection(h, c.password));
  mysql_optionsv(h, MYSQL_OPT_CONNECT_TIMEOUT, &c.connectTimeoutSeconds);
  if (c.readTimeoutSeconds) mysql_optionsv(h, MYSQL_OPT_READ_TIMEOUT, &c.readTimeoutSeconds);
  if (c.writeTimeoutSeconds) mysql_optionsv(h, MYSQL_OPT_WRITE_TIMEOUT, &c.writeTimeoutSeconds);
  if (c.maxAllowedPacket) mysql_optionsv(h, MYSQL_OPT_MAX_ALLOWED_PACKET, &*c.maxAllowedPacket);
  mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, c.charsets.size() == 1 ? c.charsets[0].c_str() : "utf8mb4");
  mysql_optionsv(h, MYSQL_OPT_CONNECT_ATTR_ADD, "program_name", "kovrin-migrate");
  unsigned protocol = c.socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
  setTls(h, c);
  unsigned long flags = CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
  if (c.clientFoundRows) flags |= CLIENT_FOUND_ROWS;
  const char* host = c.socket.empty() ? c.host.c_str() : "localhost";
  if (!mysql_real_connect(h, host, c.user.c_str(), c.passwordGiven ? c.password.c_str() : nullptr,
                          c.database.empty() ? nullptr : c.database.c_str(), c.port,
                          c.socket.empty() ? nullptr : c.socket.c_str(), flags))
    return conn->failure(mysql_error(h));
  if (c.socket.empty()) keepAlive(h);
  if (auto e = conn->setUpSession(c)) return e;
  return conn;
}

Error Connection::setUpSession(const ClientConfig& c) {
  if (c.charsets.size() > 1) {
    bool set = false;
    for (const auto& cs : c.charsets) {
      setUp_.push_back({"SET NAMES " + cs, {}});  // what the client sends for it
      if (mysql_set_character_set(handle_, cs.c_str()) == 0) {
        set = true;
        break;
      }
    }
    if (!set) return failure(mysql_error(handle_));
  }
  if (!c.collation.empty()) {
    std::string names = std::string("SET NAMES ") + mysql_character_set_name(handle_) + " COLLATE " + c.collation;
    setUp_.push_back({names, {}});
    if (auto f = run(names)) return f->error;
  }
  // A string value travels as a bound parameter: no escaping to get wrong, whatever
  // sql_mode the server, an init_connect or an earlier variable chose.
  for (const auto& v : c.sessionVariables) {
    const std::string statement = setSessionStatement(v);
    setUp_.push_back({statement, v.number ? std::vector<std::string>{} : std::vector<std::string>{v.value}});
    if (v.number) {
      if (auto f = run(statement)) return f->error;
    } else if (auto set = query(statement, {v.value}); !set.ok()) {
      return set.error;
    }
  }
  return {};
}

Connection::~Connection() { mysql_close(handle_); }

Error Connection::failure(const std::string& text) const {
  return Error::make(redactSecrets(scrubSecret(text, password_)));
}

unsigned long Connection::threadId() { return mysql_thread_id(handle_); }

std::optional<Failure> Connection::run(std::string_view text) {
  auto fail = [&]() { return Failure{mysql_errno(handle_), failure(mysql_error(handle_))}; };
  std::optional<Failure> first;
  if (mysql_real_query(handle_, text.data(), text.size()) != 0) return fail();
  for (;;) {
    if (MYSQL_RES* res = mysql_store_result(handle_)) {
      mysql_free_result(res);
    } else if (mysql_field_count(handle_) != 0 && !first) {
      first = fail();
    }
    int next = mysql_next_result(handle_);
    if (next > 0) {
      if (!first) first = fail();
      break;
    }
    if (next < 0) break;
  }
  return first;
}

std::string Connection::joined(const std::vector<std::string>& statements) {
  std::string text;
  for (const auto& s : statements) text += (text.empty() ? "" : "; ") + s;
  return text;
}

std::optional<Connection::StatementFailure> Connection::runEach(const std::vector<std::string>& statements) {
  const std::string text = joined(statements);
  auto fail = [&](size_t index) {
    return StatementFailure{index, Failure{mysql_errno(handle_), failure(mysql_error(handle_))}};
  };
  if (mysql_real_query(handle_, text.data(), text.size()) != 0) return fail(0);
  for (size_t index = 0;; ++index) {
    if (MYSQL_RES* res = mysql_store_result(handle_)) mysql_free_result(res);
    int next = mysql_next_result(handle_);
    if (next > 0) return fail(index + 1);
    if (next < 0) return std::nullopt;
  }
}

Result<std::vector<Row>> Connection::query(const std::string& sql, const std::vector<Param>& params,
                                           unsigned* errorNumber) {
  auto fail = [&](MYSQL_STMT* s) {
    if (errorNumber) *errorNumber = s ? mysql_stmt_errno(s) : mysql_errno(handle_);
    return failure(s ? mysql_stmt_error(s) : mysql_error(handle_));
  };
  Stmt stmt(mysql_stmt_init(handle_));
  if (!stmt) return fail(nullptr);

  std::vector<MYSQL_BIND> binds(params.size());
  std::vector<long long> ints(params.size());
  std::vector<signed char> bools(params.size());
  std::vector<unsigned long> lengths(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    MYSQL_BIND& b = binds[i];
    std::memset(&b, 0, sizeof b);
    if (auto* s = std::get_if<std::string>(&params[i])) {
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(s->data());
      lengths[i] = s->size();
      b.buffer_length = s->size();
      b.length = &lengths[i];
    } else if (auto* n = std::get_if<int64_t>(&params[i])) {
      ints[i] = *n;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &ints[i];
    } else {
      bools[i] = std::get<bool>(params[i]) ? 1 : 0;
      b.buffer_type = MYSQL_TYPE_TINY;
      b.buffer = &bools[i];
    }
  }
  // Prepared and executed in one flight: the parameters are bound before the statement is
  // prepared, and the server receives the prepare and the execute back to back.
  unsigned int paramCount = static_cast<unsigned int>(params.size());
  if (mysql_stmt_attr_set(stmt.get(), STMT_ATTR_PREBIND_PARAMS, &paramCount) != 0) return fail(stmt.get());
  if (!binds.empty() && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) return fail(stmt.get());
  if (mariadb_stmt_execute_direct(stmt.get(), sql.data(), sql.size()) != 0) return fail(stmt.get());

  std::vector<Row> rows;
  unsigned columns = mysql_stmt_field_count(stmt.get());
  if (columns == 0) return rows;
  std::vector<MYSQL_BIND> out(columns);
  std::vector<std::string> buffers(columns, std::string(256, '\0'));
  std::vector<unsigned long> outLengths(columns);
  std::vector<my_bool> nulls(columns);
  for (unsigned i = 0; i < columns; ++i) {
    std::memset(&out[i], 0, sizeof out[i]);
    out[i].buffer_type = MYSQL_TYPE_STRING;
    out[i].buffer = buffers[i].data();
    out[i].buffer_length = buffers[i].size();
    out[i].length = &outLengths[i];
    out[i].is_null = &nulls[i];
  }
  if (mysql_stmt_bind_result(stmt.get(), out.data()) != 0) return fail(stmt.get());
  for (;;) {
    int r = mysql_stmt_fetch(stmt.get());
    if (r == MYSQL_NO_DATA) break;
    if (r == 1) return fail(stmt.get());
    Row row;
    for (unsigned i = 0; i < columns; ++i) {
      if (nulls[i]) {
        row.emplace_back(std::nullopt);
        continue;
      }
      std::string value(outLengths[i], '\0');
      if (outLengths[i] <= buffers[i].size()) {
        value.assign(buffers[i].data(), outLengths[i]);
      } else {
        MYSQL_BIND whole;
        std::memset(&whole, 0, sizeof whole);
        whole.buffer_type = MYSQL_TYPE_STRING;
        whole.buffer = value.data();
        whole.buffer_length = value.size();
        if (mysql_stmt_fetch_column(stmt.get(), &whole, i, 0) != 0) return fail(stmt.get());
      }
      row.emplace_back(std::move(value));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<Row>> Connection::select(std::string_view text) {
  if (mysql_real_query(handle_, text.data(), text.size()) != 0) return failure(mysql_error(handle_));
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> res(mysql_store_result(handle_), &mysql_free_result);
  if (!res) {
    if (mysql_field_count(handle_) != 0) return failure(mysql_error(handle_));
    return std::vector<Row>{};
  }
  const unsigned columns = mysql_num_fields(res.get());
  std::vector<Row> rows;
  while (MYSQL_ROW r = mysql_fetch_row(res.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(res.get());
    Row row;
    for (unsigned i = 0; i < columns; ++i) row.emplace_back(r[i] ? Value(std::string(r[i], lengths[i])) : std::nullopt);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kovrin::mysql

/*
 * Talks to the server through the client library's non-blocking calls, so that a stop or a
 * deadline can cut a wait short. open() configures the handle, connects and sets up the session;
 * then run() sends plain text and query() a prepared statement, both answering with a Reply. Calls
 * that wait on the server go through drive(), and one that fails there marks the connection
 * closed, after which run() and query() refuse. A statement under way is cancelled by KILL QUERY
 * from a second connection, opened when first needed and kept for later cancels.
 */
#include "engine/mysql/my_connection.h"

#include <errmsg.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

#include "engine/failure_kinds.h"
#include "engine/mysql/my_credentials.h"
#include "engine/mysql/my_queries.h"
#include "engine/mysql/my_statement_error.h"
#include "engine/shared/redact.h"

namespace kovrin::mysql {

namespace {

// Must run before the connect starts, because the library uses these options while connecting. The
// off mode sets none of them and leaves the handle as it is.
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
      // Certificate and key are handed over as a pair; a profile without a certificate sets
      // neither.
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
  // Probing starts after 60 idle seconds and repeats every 10; six unanswered probes end the
  // connection, so 60 + 6 * 10 = 120 seconds. A server busy with a long statement still has its
  // system answer the probes.
  int on = 1, idle = 60, interval = 10, count = 6;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// The stop of the second connection that sends KILL QUERY: it is never requested, the
// connection's calls are bounded by the cancel's own limit.
const Stop& neverStopped() {
  // A function-local static lives until the program ends, so the reference may be kept for any
  // length of time.
  static const Stop never;
  return never;
}

// Copies the rows out, so the result may be freed afterwards; freeing it stays with the caller.
std::vector<Row> rowsOf(MYSQL_RES* res) {
  const unsigned columns = mysql_num_fields(res);
  std::vector<Row> rows;
  while (MYSQL_ROW r = mysql_fetch_row(res)) {
    const unsigned long* lengths = mysql_fetch_lengths(res);
    Row row;
    // The length comes from the library because a value may contain zero bytes. A null pointer is
    // SQL NULL and becomes no value, which keeps it apart from an empty string.
    for (unsigned i = 0; i < columns; ++i) row.emplace_back(r[i] ? Value(std::string(r[i], lengths[i])) : std::nullopt);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The parameters of a prepared statement, bound to buffers that live as long as it.
struct Bindings {
  std::vector<MYSQL_BIND> binds;
  std::vector<long long> ints;
  std::vector<signed char> bools;
  std::vector<unsigned long> lengths;

  // The vectors get their full size before any address is taken, since growing them later would
  // move the buffers the binds point to. A copy of this object would still point into the
  // original.
  explicit Bindings(const std::vector<Param>& params)
      : binds(params.size()), ints(params.size()), bools(params.size()), lengths(params.size()) {
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      if (auto* s = std::get_if<std::string>(&params[i])) {
        b.buffer_type = MYSQL_TYPE_STRING;
        // Strings are not copied: the bind points into the caller's parameter, which must stay
        // unchanged until the statement has been executed. The cast is needed because MYSQL_BIND
        // also serves for results and has no const buffer.
        b.buffer = const_cast<char*>(s->data());
        lengths[i] = s->size();
        b.buffer_length = s->size();
        b.length = &lengths[i];
      } else if (auto* n = std::get_if<int64_t>(&params[i])) {
        ints[i] = *n;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
      } else {
        // The last alternative must be bool; std::get throws for any other type.
        bools[i] = std::get<bool>(params[i]) ? 1 : 0;
        b.buffer_type = MYSQL_TYPE_TINY;
        b.buffer = &bools[i];
      }
    }
  }
};

// The stored rows of an executed statement, each column as text.
Result<std::vector<Row>> fetchRows(MYSQL_STMT* stmt) {
  std::vector<Row> rows;
  const unsigned columns = mysql_stmt_field_count(stmt);
  // A statement without columns has no result to bind, so it gives an empty list.
  if (columns == 0) return rows;
  std::vector<MYSQL_BIND> out(columns);
  // Each column first gets 256 bytes, reused for every row; longer values are fetched a second
  // time below.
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
  if (mysql_stmt_bind_result(stmt, out.data()) != 0) return Error::make(mysql_stmt_error(stmt));
  for (;;) {
    // The rows are stored: fetching reads no socket.
    int r = mysql_stmt_fetch(stmt);
    if (r == MYSQL_NO_DATA) break;
    // Only 1 is an error here. MYSQL_DATA_TRUNCATED passes through, as it just means that some
    // column did not fit its buffer.
    if (r == 1) return Error::make(mysql_stmt_error(stmt));
    Row row;
    for (unsigned i = 0; i < columns; ++i) {
      if (nulls[i]) {
        row.emplace_back(std::nullopt);
        continue;
      }
      // outLengths holds the full length even when the buffer was too small. A value of 256 bytes
      // still fits, as no terminator is needed; one of 1000 bytes is fetched again from offset 0
      // into a string of that size.
      std::string value(outLengths[i], '\0');
      if (outLengths[i] <= buffers[i].size()) {
        value.assign(buffers[i].data(), outLengths[i]);
      } else {
        MYSQL_BIND whole;
        std::memset(&whole, 0, sizeof whole);
        whole.buffer_type = MYSQL_TYPE_STRING;
        whole.buffer = value.data();
        whole.buffer_length = value.size();
        if (mysql_stmt_fetch_column(stmt, &whole, i, 0) != 0) return Error::make(mysql_stmt_error(stmt));
      }
      row.emplace_back(std::move(value));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// ER_CONNECTION_KILLED: the server ended the session, whatever it was doing then.
constexpr unsigned kConnectionKilled = 1927;

}  // namespace

// Tells a lost connection from a statement the server refused. The reply of refusedWhenClosed()
// counts as lost too, because it carries CR_SERVER_GONE_ERROR.
bool connectionLost(unsigned number) {
  return number == CR_SERVER_LOST || number == CR_SERVER_GONE_ERROR || number == CR_SERVER_LOST_EXTENDED ||
         number == kConnectionKilled;
}

Connection::Connection(MYSQL* handle, const ClientConfig& config, std::string password, const Stop& stop)
    : handle_(handle), config_(config), password_(std::move(password)), stop_(stop) {}

// The connection owns the handle from construction on and closes it here, whether or not it ever
// connected.
Connection::~Connection() { mysql_close(handle_); }

Result<std::unique_ptr<Connection>> Connection::open(const ClientConfig& config, const Stop& stop,
                                                     std::optional<Clock::time_point> deadline) {
  // Checked before anything is set up, so a stop that is already requested causes no traffic at
  // all.
  if (stop.requested()) return Error::ofKind("stopped by " + stop.signalName() + " before connecting", NotSent);
  auto login = withOptionFileCredentials(config, Observer::none());
  if (!login.ok()) return login.error;
  const ClientConfig& c = login.value;
  MYSQL* h = mysql_init(nullptr);
  if (!h) return Error::make("out of memory");
  // Wrapped before the options are set, so every return below closes the handle.
  std::unique_ptr<Connection> conn(new Connection(h, c, c.password, stop));
  // The library requires this option before the first of its _start calls on the handle.
  mysql_options(h, MYSQL_OPT_NONBLOCK, nullptr);
  mysql_optionsv(h, MYSQL_OPT_CONNECT_TIMEOUT, &c.connectTimeoutSeconds);
  if (c.readTimeoutSeconds) mysql_optionsv(h, MYSQL_OPT_READ_TIMEOUT, &c.readTimeoutSeconds);
  if (c.writeTimeoutSeconds) mysql_optionsv(h, MYSQL_OPT_WRITE_TIMEOUT, &c.writeTimeoutSeconds);
  if (c.maxAllowedPacket) mysql_optionsv(h, MYSQL_OPT_MAX_ALLOWED_PACKET, &*c.maxAllowedPacket);
  // One configured charset is settled in the handshake. With none or several the connect uses
  // utf8mb4, and setUpSession() then tries the several in turn.
  mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, c.charsets.size() == 1 ? c.charsets[0].c_str() : "utf8mb4");
  mysql_optionsv(h, MYSQL_OPT_CONNECT_ATTR_ADD, "program_name", "kovrin-migrate");
  unsigned protocol = c.socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
  setTls(h, c);
  // run() depends on both flags: one text may hold several statements, and each of them sends its
  // own result.
  unsigned long flags = CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
  if (c.clientFoundRows) flags |= CLIENT_FOUND_ROWS;
  const char* host = c.socket.empty() ? c.host.c_str() : "localhost";

  // Nothing runs on the server while connecting: a stop or the deadline ends the connect at once.
  WaitPlan plan;
  plan.deadline = deadline;
  plan.cancelOnServer = false;
  Wait wait = conn->waitFor(plan);
  MYSQL* connected = nullptr;
  const int status = mysql_real_connect_start(
      &connected, h, host, c.user.c_str(), c.passwordGiven ? c.password.c_str() : nullptr,
      c.database.empty() ? nullptr : c.database.c_str(), c.port, c.socket.empty() ? nullptr : c.socket.c_str(), flags);
  conn->drive(wait, status, [&](int ready) { return mysql_real_connect_cont(&connected, h, ready); });
  // The interruption is looked at before the handle's error, so a connect cut short is reported as
  // the stop or the time limit and not as whatever the library says about it.
  if (const Interruption& cut = wait.interruption()) {
    if (cut.by == Cutoff::stop) return Error::ofKind("stopped by " + stop.signalName() + " while connecting", NotSent);
    return Error::make("no connection within the time given");
  }
  if (!connected) return conn->failure(mysql_error(h));
  // The server's id for this session, which cancel() names in KILL QUERY; it exists only after the
  // connect.
  conn->threadId_ = mysql_thread_id(h);
  // The TCP options have no meaning on a local socket.
  if (c.socket.empty()) keepAlive(h);
  if (auto e = conn->setUpSession()) return e;
  return conn;
}

// A session setting the server refused fails the opening with the server's words; one the
// stop cut short, with the stop's.
Error Connection::settingFailed(const Reply& reply) const {
  // Call this only with a reply that is not ok. The cut is tested first because a cut reply may
  // carry a failure as well, and without a cut the failure is dereferenced unchecked.
  if (reply.cut()) return Error::ofKind(stoppedCause(*this, reply), cutKind(reply.interruption));
  return reply.failure->error;
}

// The order matters: the charset is settled first, then the collation that belongs to it, then the
// variables, which may override either. Each statement is noted in setUp_ before it is sent, so
// one that fails is on record too.
Error Connection::setUpSession() {
  if (config_.charsets.size() > 1) {
    bool set = false;
    // The first charset accepted wins and the rest are not tried. A refusal moves on to the next
    // one, while a call cut off midway ends the opening at once.
    for (const auto& cs : config_.charsets) {
      setUp_.push_back({"SET NAMES " + cs, {}});  // what the client sends for it
      int result = 1;
      Wait wait = waitFor({});
      const int status = mysql_set_character_set_start(&result, handle_, cs.c_str());
      if (!drive(wait, status, [&](int ready) { return mysql_set_character_set_cont(&result, handle_, ready); }))
        return lastFailure().error;
      if (result == 0) {
        set = true;
        break;
      }
    }
    // The handle still holds the refusal of the last charset tried, and that is the one reported.
    if (!set) return failure(mysql_error(handle_));
  }
  if (!config_.collation.empty()) {
    // The charset in use is repeated because COLLATE is only allowed together with one, as in SET
    // NAMES utf8mb4 COLLATE utf8mb4_bin. Sent earlier, the collation would be reset by the charset
    // change.
    std::string names = std::string("SET NAMES ") + mysql_character_set_name(handle_) + " COLLATE " + config_.collation;
    setUp_.push_back({names, {}});
    if (Reply set = run(names); !set.ok()) return settingFailed(set);
  }
  // A string value travels as a bound parameter: no escaping to get wrong, whatever
  // sql_mode the server, an init_connect or an earlier variable chose.
  for (const auto& v : config_.sessionVariables) {
    const std::string statement = setSessionStatement(v);
    setUp_.push_back({statement, v.number ? std::vector<std::string>{} : std::vector<std::string>{v.value}});
    // A number goes as plain text with no parameters; other values take the prepared path.
    Reply set = v.number ? run(statement) : query(statement, {v.value});
    if (!set.ok()) return settingFailed(set);
  }
  return {};
}

// Library and server messages pass through here before they become an Error, since they may quote
// parts of what was sent. This connection's password is taken out first, then the general
// redaction runs.
Error Connection::failure(const std::string& text) const {
  return Error::make(redactSecrets(scrubSecret(text, password_)));
}

// Reads the handle's current error, so it must be called before another call on the handle
// replaces it.
Failure Connection::lastFailure() const { return Failure{mysql_errno(handle_), failure(mysql_error(handle_))}; }

Wait Connection::waitFor(const WaitPlan& plan) {
  // The wait calls back into this object to cancel, so it must not outlive the connection.
  return Wait(handle_, plan, stop_, [this](Clock::time_point until, std::string& why) { return cancel(until, why); });
}

// True means only that the call came to its end; whether it succeeded is in the call's own result.
// False means it was abandoned midway, which leaves the protocol in an unknown state, so the
// connection takes no further statements.
bool Connection::drive(Wait& wait, int status, const std::function<int(int)>& resume) {
  if (wait.drive(status, resume)) return true;
  closed_ = true;
  return false;
}

// Returns true once the server has accepted the kill; otherwise why holds the reason. The main
// connection cannot send it, being busy with the statement to be ended.
bool Connection::cancel(Clock::time_point until, std::string& why) {
  if (!killer_) {
    // Opening the second connection counts against the same limit as the kill itself.
    auto opened = Connection::open(config_, neverStopped(), until);
    if (!opened.ok()) {
      why = "no second connection for KILL QUERY: " + opened.error.text();
      return false;
    }
    killer_ = std::move(opened.value);
  }
  WaitPlan plan;
  plan.deadline = until;
  // Keeps the kill from calling for a cancel of its own when it runs out of time.
  plan.cancelOnServer = false;
  Reply killed = killer_->run(sql::killQuery(threadId_), plan);
  if (killed.ok()) return true;
  why = killed.cut() ? "KILL QUERY had no answer in time"
                     : "KILL QUERY failed: " + (killed.failure ? killed.failure->error.text() : std::string());
  // A closed second connection would refuse every later kill; dropping it lets the next cancel
  // open a new one.
  if (killer_->closed()) killer_.reset();
  return false;
}

Reply Connection::refusedWhenClosed() const {
  Reply reply;
  reply.failure = Failure{CR_SERVER_GONE_ERROR, Error::make("the connection was closed after the stop")};
  return reply;
}

// Sends the text in one go and reads the results in order; only the first result's rows are kept.
// The others are still read and freed, because the library accepts no new command while results
// are pending.
Reply Connection::run(std::string_view text, const WaitPlan& plan) {
  if (closed_) return refusedWhenClosed();
  Reply reply;
  Wait wait = waitFor(plan);
  auto finish = [&] {
    // Taken at the end, so an interruption that came during any of the waits is reported, even
    // beside results that arrived.
    reply.interruption = wait.interruption();
    return reply;
  };
  int result = 0;
  if (!drive(wait, mysql_real_query_start(&result, handle_, text.data(), text.size()),
             [&](int ready) { return mysql_real_query_cont(&result, handle_, ready); }) ||
      result != 0) {
    reply.failure = lastFailure();
    return finish();
  }
  for (size_t index = 0;; ++index) {
    MYSQL_RES* res = nullptr;
    if (!drive(wait, mysql_store_result_start(&res, handle_),
               [&](int ready) { return mysql_store_result_cont(&res, handle_, ready); })) {
      // The first failure is kept, and failedAt is the zero-based place of its statement in the
      // text.
      if (!reply.failure) reply.failure = lastFailure(), reply.failedAt = index;
      return finish();
    }
    if (res) {
      if (index == 0) reply.rows = rowsOf(res);
      mysql_free_result(res);
      ++reply.answered;
    } else if (mysql_field_count(handle_) != 0) {
      if (!reply.failure) reply.failure = lastFailure(), reply.failedAt = index;
    } else {
      ++reply.answered;
    }
    int next = 0;
    if (!drive(wait, mysql_next_result_start(&next, handle_),
               [&](int ready) { return mysql_next_result_cont(&next, handle_, ready); })) {
      if (!reply.failure) reply.failure = lastFailure(), reply.failedAt = index + 1;
      return finish();
    }
    if (next > 0) {
      // The error belongs to the next statement, hence index + 1. If the second of three fails,
      // index is 0, answered is 1 and failedAt becomes 1.
      if (!reply.failure) reply.failure = lastFailure(), reply.failedAt = index + 1;
      break;
    }
    if (next < 0) break;
  }
  return finish();
}

std::string Connection::joined(const std::vector<std::string>& statements) {
  std::string text;
  for (const auto& s : statements) text += (text.empty() ? "" : "; ") + s;
  return text;
}

Reply Connection::runEach(const std::vector<std::string>& statements, const WaitPlan& plan) {
  const std::string text = joined(statements);
  // With three statements sent and two answered, failedAt becomes 2, the third. The number 0 marks
  // a failure that is not an error code of the server.
  Reply reply = run(text, plan);
  // A cancel that came between two statements ends the text there without a failure.
  if (!reply.failure && reply.answered < statements.size()) {
    reply.failure = Failure{0, Error::make("not run: the server ended the statements there after the cancel")};
    reply.failedAt = reply.answered;
  }
  return reply;
}

Reply Connection::query(const std::string& sql, const std::vector<Param>& params, const WaitPlan& plan) {
  if (closed_) return refusedWhenClosed();
  Reply reply;
  Wait wait = waitFor(plan);
  MYSQL_STMT* stmt = mysql_stmt_init(handle_);
  if (!stmt) {
    reply.failure = lastFailure();
    return reply;
  }
  // Statement errors are kept on the statement and not on the connection, so they must be read
  // before it is closed.
  auto stmtFailure = [&] { return Failure{mysql_stmt_errno(stmt), failure(mysql_stmt_error(stmt))}; };
  // Declared here so that the buffers outlast both binding and execution.
  Bindings bindings(params);
  int result = 0;
  bool alive = drive(wait, mysql_stmt_prepare_start(&result, stmt, sql.data(), sql.size()),
                     [&](int ready) { return mysql_stmt_prepare_cont(&result, stmt, ready); });
  // Binding is local and needs no wait; a failure is folded into result so that the steps below
  // are skipped.
  if (alive && result == 0 && !params.empty() && mysql_stmt_bind_param(stmt, bindings.binds.data()) != 0) result = 1;
  if (alive && result == 0)
    alive = drive(wait, mysql_stmt_execute_start(&result, stmt),
                  [&](int ready) { return mysql_stmt_execute_cont(&result, stmt, ready); });
  // Stores the whole result on the client, which fetchRows() relies on to read without waiting.
  if (alive && result == 0)
    alive = drive(wait, mysql_stmt_store_result_start(&result, stmt),
                  [&](int ready) { return mysql_stmt_store_result_cont(&result, stmt, ready); });
  if (!alive || result != 0) {
    reply.failure = stmtFailure();
  } else if (mysql_stmt_field_count(stmt) == 0) {
    // The affected count is set only for statements that return no columns.
    reply.affected = mysql_stmt_affected_rows(stmt);
  } else if (auto rows = fetchRows(stmt); rows.ok()) {
    reply.rows = std::move(rows.value);
  } else {
    reply.failure = Failure{mysql_stmt_errno(stmt), failure(rows.error.text())};
  }
  // The release of the statement is sent without an answer to wait for.
  my_bool closeResult = 0;
  // After an abandoned call there is no connection left to drive, so the statement is released
  // with the plain call.
  if (closed_) {
    mysql_stmt_close(stmt);
  } else {
    drive(wait, mysql_stmt_close_start(&closeResult, stmt),
          [&](int ready) { return mysql_stmt_close_cont(&closeResult, stmt, ready); });
  }
  reply.interruption = wait.interruption();
  return reply;
}

// For callers that need only rows: the first result's, with failure and interruption both turned
// into an error. An interruption without a failure must not pass for a complete answer.
Result<std::vector<Row>> Connection::select(std::string_view text) {
  Reply reply = run(text);
  if (reply.failure) return reply.failure->error;
  if (reply.cut()) return Error::make("stopped");
  return std::move(reply.rows);
}

}  // namespace kovrin::mysql

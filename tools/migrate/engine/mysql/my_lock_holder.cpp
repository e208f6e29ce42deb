/*
 * Answers who holds a lock by asking the server's session tables. The public finders each open a
 * side connection through sideConnection, put their questions through firstAnswer, and turn the
 * row into a LockHolder with holderOf, directly or by way of describeSessionById. A question that
 * fails yields no holder rather than an error, so a caller loses the explanation and nothing else.
 */
#include "engine/mysql/my_lock_holder.h"

#include "engine/mysql/my_connection.h"
#include "engine/mysql/my_queries.h"
#include "engine/shared/driver_error.h"

namespace kovrin::mysql {

namespace {

// A question that takes longer than this is not worth the wait it holds up.
constexpr std::chrono::seconds kQuestionLimit{5};

std::string text(const Value& v) { return v.value_or(""); }

// The first row of the first of `statements` that the server answers.
std::optional<Row> firstAnswer(Connection& conn, std::initializer_list<const std::string*> statements,
                               const std::vector<Param>& params) {
  // One deadline covers the whole list: a fallback statement gets only the time its predecessor
  // left.
  WaitPlan plan;
  plan.deadline = Clock::now() + kQuestionLimit;
  plan.cancelOnServer = false;
  for (const std::string* statement : statements) {
    Reply reply = conn.query(*statement, params, plan);
    // A cut ends the search, while a plain failure, such as a refused or absent table, moves on to
    // the next statement. An answer without rows counts as an answer, so no fallback follows it.
    if (reply.cut()) return std::nullopt;
    if (reply.ok()) return reply.rows.empty() ? std::optional<Row>() : reply.rows[0];
  }
  return std::nullopt;
}

std::unique_ptr<Connection> sideConnection(const ClientConfig& config, const Stop& stop) {
  auto conn = Connection::open(config, stop, Clock::now() + kQuestionLimit);
  return conn.ok() ? std::move(conn.value) : nullptr;
}

// The session of a row of the holder's question: id, user, host, since, command, state, program.
LockHolder holderOf(const Row& row) {
  // Callers check that the id in row[0] is not NULL before they come here; every other column may
  // be NULL.
  LockHolder holder;
  holder.session = "connection " + *row[0];
  if (row[1] && row[2]) holder.client = *row[1] + "@" + *row[2];
  holder.since = text(row[3]);
  holder.state = text(row[4]);
  // Command first, state in brackets: "Query" with "executing" gives "Query (executing)", and
  // "Sleep" with an empty state stays "Sleep".
  if (row[5] && !row[5]->empty()) holder.state += holder.state.empty() ? *row[5] : " (" + *row[5] + ")";
  if (row.size() > 6) holder.application = text(row[6]);
  return holder;
}

LockHolder describeSessionById(Connection& conn, const std::string& id) {
  auto row = firstAnswer(conn, {&sql::sessionById, &sql::sessionByIdWithoutAttributes}, {id});
  if (!row || row->size() < 6 || !(*row)[0]) {
    LockHolder bare;
    bare.session = "connection " + id;
    return bare;
  }
  return holderOf(*row);
}

// "Waiting for table metadata lock" counts, "Waiting for table flush" does not. The second column
// is there only when waitingSession answered, hence the size check.
bool waitsForALock(const Row& row) {
  const std::string state = text(row[0]);
  const bool serverWait =
      state.rfind("Waiting for ", 0) == 0 && state.size() > 4 && state.compare(state.size() - 4, 4, "lock") == 0;
  return serverWait || (row.size() > 1 && text(row[1]) == "LOCK WAIT");
}

}  // namespace

std::optional<LockHolder> findLockHolder(const ClientConfig& config, const Stop& stop, const std::string& key) {
  auto conn = sideConnection(config, stop);
  if (!conn) return std::nullopt;
  // Without performance_schema the process list alone still names the holder.
  auto row = firstAnswer(*conn, {&sql::lockHolder, &sql::lockHolderWithoutAttributes}, {key});
  // IS_USED_LOCK gives NULL for a free lock, so a row still arrives and its empty id means that
  // nobody holds it.
  if (!row || row->size() < 6 || !(*row)[0]) return std::nullopt;
  return holderOf(*row);
}

std::optional<LockHolder> findTableLockHolder(const ClientConfig& config, const Stop& stop, const std::string& database,
                                              const std::string& table, unsigned long waiter) {
  auto conn = sideConnection(config, stop);
  if (!conn) return std::nullopt;
  const std::string waiterId = std::to_string(waiter);
  auto state = firstAnswer(*conn, {&sql::waitingSession, &sql::waitingSessionState}, {waiterId});
  if (!state || state->empty() || !waitsForALock(*state)) return std::nullopt;
  // A third column names the blocker of a row lock; without it the wait is treated as one for a
  // metadata lock.
  if (state->size() > 2 && (*state)[2]) return describeSessionById(*conn, *(*state)[2]);
  auto holder = firstAnswer(*conn, {&sql::tableLockHolderFromPlugin, &sql::tableLockHolderFromPerformanceSchema},
                            {database, table, waiterId});
  // An empty holder, unlike nullopt, tells the caller that the wait is real but its holder
  // unknown.
  if (!holder || holder->empty() || !(*holder)[0]) return LockHolder{};
  return describeSessionById(*conn, *(*holder)[0]);
}

std::optional<LockHolder> findOldestOtherTransaction(const ClientConfig& config, const Stop& stop, unsigned long own) {
  auto conn = sideConnection(config, stop);
  if (!conn) return std::nullopt;
  auto row = firstAnswer(*conn, {&sql::oldestOtherTransaction}, {std::to_string(own)});
  if (!row || row->empty() || !(*row)[0]) return std::nullopt;
  return describeSessionById(*conn, *(*row)[0]);
}

Error cantAcquireLockHeldBy(const std::optional<LockHolder>& holder) {
  if (!holder) return CantAcquireLock;
  return Error::ofKind(CantAcquireLock.text() + "\n" + describeLockHolder(*holder), CantAcquireLock);
}

}  // namespace kovrin::mysql

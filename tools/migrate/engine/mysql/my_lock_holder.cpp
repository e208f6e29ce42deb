#include "engine/mysql/my_lock_holder.h"

#include "engine/mysql/my_connection.h"
#include "engine/mysql/my_queries.h"
#include "engine/shared/driver_error.h"

namespace kovrin::mysql {

namespace {

std::string text(const Value& v) { return v.value_or(""); }

}  // namespace

std::optional<LockHolder> findLockHolder(const ClientConfig& config, const std::string& key) {
  auto conn = Connection::open(config);
  if (!conn.ok()) return std::nullopt;
  auto rows = conn.value->query(sql::lockHolder, {key});
  // Without performance_schema the process list alone still names the holder.
  if (!rows.ok()) rows = conn.value->query(sql::lockHolderWithoutAttributes, {key});
  if (!rows.ok() || rows.value.empty() || rows.value[0].size() < 6 || !rows.value[0][0]) return std::nullopt;
  const Row& row = rows.value[0];
  LockHolder holder;
  holder.session = "connection " + *row[0];
  if (row[1] && row[2]) holder.client = *row[1] + "@" + *row[2];
  holder.since = text(row[3]);
  holder.state = text(row[4]);
  if (row[5] && !row[5]->empty()) holder.state += holder.state.empty() ? *row[5] : " (" + *row[5] + ")";
  if (row.size() > 6) holder.application = text(row[6]);
  return holder;
}

Error cantAcquireLockHeldBy(const std::optional<LockHolder>& holder) {
  if (!holder) return CantAcquireLock;
  return Error::ofKind(CantAcquireLock.text() + "\n" + describeLockHolder(*holder), CantAcquireLock);
}

}  // namespace kovrin::mysql

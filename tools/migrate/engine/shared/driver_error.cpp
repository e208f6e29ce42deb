#include "engine/shared/driver_error.h"

namespace kovrin {

const Error CantAcquireLock = Error::make("can't acquire lock");
const Error NotLocked = Error::make("can't unlock, as not currently locked");

std::string DriverError::text() const {
  if (message.empty()) return cause.text() + " in line " + std::to_string(line) + ": " + statement;
  return message + " in line " + std::to_string(line) + ": " + statement + " (details: " + cause.text() + ")";
}

// The cause's kind (a stop, a lost connection, a refused statement) stays answerable with is().
Error DriverError::toError() const { return cause ? Error::ofKind(text(), cause) : Error::make(text()); }

Error manyVersionRows(const std::string& table) {
  return Error::make("version table " + table +
                     " holds more than one row: it must hold one; remove the wrong rows by hand, nothing was changed");
}

}  // namespace kovrin

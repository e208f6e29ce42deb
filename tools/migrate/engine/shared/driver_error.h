// The failure of a statement sent by a driver: which statement, where in it, what
// the driver was doing, and the client's own failure.
#pragma once

#include <cstdint>
#include <string>

#include "engine/error.h"

namespace kovrin {

struct DriverError {
  uint64_t line = 0;
  std::string statement;
  std::string message;  // may be empty
  Error cause;

  // "<cause> in line <line>: <statement>" without a message,
  // "<message> in line <line>: <statement> (details: <cause>)" with one.
  std::string text() const;
  Error toError() const;
};

// The lock failures that both drivers report in the same words.
extern const Error CantAcquireLock;  // "can't acquire lock"
extern const Error NotLocked;        // "can't unlock, as not currently locked"

// A version table holding more than one row: no row can be trusted as the version.
Error manyVersionRows(const std::string& table);

inline Error driverError(std::string statement, std::string message, Error cause, uint64_t line = 0) {
  return DriverError{line, std::move(statement), std::move(message), std::move(cause)}.toError();
}

}  // namespace kovrin

/*
 * Defines the failure kinds, which is() tells apart by node address.
 */
#include "engine/failure_kinds.h"

namespace kovrin {

const Error Stopped = Error::make("stopped");
// Must come after Stopped, whose node wrap() links as the cause.
const Error NotSent = Error::wrap("not sent: ", Stopped);
const Error ConnectionLost = Error::make("connection lost");
const Error StatementFailed = Error::make("statement failed");
const Error LockLost = Error::make("lock lost");
const Error LockWaitGaveUp = Error::wrap("lock wait given up: ", StatementFailed);

}  // namespace kovrin

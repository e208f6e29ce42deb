// Kinds of failure that callers act on, compared with Error::is() like the engine's outcomes.
// A driver reports its failure in its own words and marks it with a kind (Error::ofKind), so
// that the engine and the command layer decide on the kind, never on the text.
#pragma once

#include "engine/error.h"

namespace kovrin {

extern const Error Stopped;  // the operator's stop ended the operation
// The stop kept the operation from being sent at all: nothing of it reached the server. Also
// answers is(Stopped).
extern const Error NotSent;
extern const Error ConnectionLost;   // the connection broke; a statement in flight may have taken effect
extern const Error StatementFailed;  // the server refused a statement
// The run lost the lock it held (a lease that another run took over, or that could not be
// renewed): the work under way was stopped, and nothing more may be written.
extern const Error LockLost;
// A migration text gave up waiting for a table lock at every attempt, and nothing of it took
// effect: the database is as it was before the step. Also answers is(StatementFailed).
extern const Error LockWaitGaveUp;

}  // namespace kovrin

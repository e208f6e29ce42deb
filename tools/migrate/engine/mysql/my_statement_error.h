// How the driver reports a statement that did not succeed, marked with the failure's kind: cut
// short by the stop (Stopped) with what the wait did about it, the connection lost or closed
// under it (ConnectionLost), or refused by the server (StatementFailed). The text is the driver error's
// ("<cause> in line 0: <statement>", or with a message "<message> in line 0: <statement>
// (details: <cause>)").
#pragma once

#include <string>

#include "engine/error.h"
#include "engine/mysql/my_connection.h"

namespace kovrin::mysql {

// The failure of `reply`, a call on `conn` that did not succeed; `consequence` is added to the
// words of a call that the stop cut short ("the version table shows version 5, clean").
Error statementError(const Connection& conn, const std::string& statement, const std::string& message,
                     const Reply& reply, const std::string& consequence = "");

// A failure of the server or the client, marked ConnectionLost or StatementFailed.
Error statementError(const std::string& statement, const std::string& message, const Failure& failure);

// The kind of a call that the stop or its deadline cut short: Stopped (or StatementFailed for a
// deadline) when the server confirmed the cancel, ConnectionLost when the connection was closed
// under it, as the statement may still complete.
const Error& cutKind(const Interruption& cut);

// The words of a call that the stop or its deadline cut short, with the server's answer when it
// confirmed the cancel.
std::string stoppedCause(const Connection& conn, const Reply& reply, const std::string& deadline = "");

}  // namespace kovrin::mysql

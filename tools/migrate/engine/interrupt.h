// A stop asked for by the operator (SIGINT, SIGTERM). The first signal is recorded and
// wakes every wait that watches wakeFd(); the drivers then cancel the statement in
// flight on the server and the run ends through its normal failure path. A second
// signal ends the process at once.
#pragma once

namespace kovrin::interrupt {

// Installs the handlers for SIGINT and SIGTERM. Called once by the program's entry.
void install();

// The first signal received, or 0 when none was.
int signalNumber();
bool requested();

// A descriptor that becomes readable (and stays readable) once a signal arrived: add
// it to poll() beside a connection's socket.
int wakeFd();

// "SIGINT", "SIGTERM", or "signal N".
const char* signalName(int signal);

// For tests: records `signal` as if it had arrived (without ending the process).
void raiseForTest(int signal);
void resetForTest();

}  // namespace kovrin::interrupt

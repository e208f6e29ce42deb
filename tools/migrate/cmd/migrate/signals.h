// The operator's signals as a stop of the run. SIGINT (Ctrl-C), SIGTERM (a pod being stopped),
// SIGHUP (a closed terminal or ssh session) and SIGQUIT each request `stop`, which wakes every
// wait so the run ends through its failure path; a second signal ends the process at once,
// with the shell's status for it.
#pragma once

#include "engine/stop.h"

namespace cli {

// Installs the handlers; `stop` must live as long as the process. Called once by the entry.
void stopOnSignals(kovrin::Stop& stop);

}  // namespace cli

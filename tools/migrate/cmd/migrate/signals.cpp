/*
 * Routes the four signals to one handler, which passes the request to the registered stop and
 * exits at once when there is none or the request returns false.
 */
#include "cmd/migrate/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace cli {
namespace {

std::atomic<kovrin::Stop*> stopped{nullptr};

void onSignal(int signal) {
  kovrin::Stop* stop = stopped.load();
  // The second signal: the operator insists.
  if (!stop || !stop->request(signal)) _exit(128 + signal);
}

}  // namespace

void stopOnSignals(kovrin::Stop& stop) {
  // Stored before the handlers are installed, because a signal that finds no stop ends the
  // process.
  stopped.store(&stop);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
}

}  // namespace cli

// How the PostgreSQL driver's connections start: the client URL with the tool's defaults, the
// server's check that the client is still there, what happens where the server or a pooler
// refuses that check, and a connect that ends at once on a stop.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/observer.h"
#include "engine/stop.h"

namespace kovrin::postgres {

// Where every connection of one driver goes.
struct Target {
  std::string clientUrl;             // the URL without x- parameters
  std::vector<std::string> secrets;  // the password, the TLS key's password: kept out of client messages
};

// The run's own connection is not opened once the stop was requested; a short second
// connection still is, within the wind-down limit (it releases what the run leaves behind).
enum class Opening { run, side };

struct Started {
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn{nullptr, &PQfinish};
  // The session asked the server for client_connection_check_interval, and the user's own
  // start-up options do not set it: opening confirms that the server took it.
  bool expectsClientCheck = false;
};

// Connects with the client URL; a session without application_name is named kovrin-migrate,
// and connect time limit and keepalives have defaults the URL may override. The session asks
// the server to check that the client is still there; where the server or a pooler refuses
// that, it connects without, and says so once through `observer`. The connect ends at once
// when `stop` is requested (failing with the Stopped kind).
Result<Started> startSession(const Target& target, Observer& observer, const Stop& stop, Opening opening);

// The notice for a connection that was asked for the client check and runs without it, because
// something between the tool and the server dropped the start-up options silently.
extern const char* const kClientCheckDropped;

// A client failure text without the target's secrets and other secrets.
Error clientFailure(const std::string& text, const std::vector<std::string>& secrets);

}  // namespace kovrin::postgres

// A stop of the tests' own for runs that no test stops: the engine and the drivers take the
// stop they watch from their caller, as the program hands them the one its signals request.
#pragma once

#include "engine/stop.h"

namespace kovrin::testing {

inline const Stop& unstopped() {
  static const Stop never;
  return never;
}

}  // namespace kovrin::testing

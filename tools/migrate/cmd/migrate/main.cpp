#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "interrupt.h"

int main(int argc, char** argv) {
  kovrin::interrupt::install();
  std::ios::sync_with_stdio(true);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = cli::run(args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  // The session is never closed: the end of the process closes the connection and
  // releases a lock still held.
  std::_Exit(status);
}

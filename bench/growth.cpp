// How the engine's cost grows with the size of the migration set: writes a set of tiny
// migrations to a scratch directory, opens the engine over it and applies it in chunks,
// timing each chunk.
//   kovrin_bench_growth <postgres|mysql> <connection URL> <steps> <chunk>
// Prints "chunk <first> <last> <ms per step>" per chunk and "total <steps> <ms> <ms per step>".
// Version 1 creates a one-column table; every later version inserts one row into it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cmd/migrate/program_dialects.h"
#include "disk_file_tree.h"
#include "engine/engine.h"
#include "engine/outcomes.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void writeSet(const std::filesystem::path& dir, long steps) {
  std::filesystem::create_directories(dir);
  char name[64];
  for (long v = 1; v <= steps; ++v) {
    std::snprintf(name, sizeof name, "%05ld_step", v);
    const std::string up = v == 1 ? "CREATE TABLE bench_steps (step bigint NOT NULL);\n"
                                  : "INSERT INTO bench_steps (step) VALUES (" + std::to_string(v) + ");\n";
    const std::string down =
        v == 1 ? "DROP TABLE bench_steps;\n" : "DELETE FROM bench_steps WHERE step = " + std::to_string(v) + ";\n";
    writeFile(dir / (std::string(name) + ".up.sql"), up);
    writeFile(dir / (std::string(name) + ".down.sql"), down);
  }
}

}  // namespace

// The engine over `dir` of `tree`, with the driver the connection string's scheme names.
kovrin::Result<std::unique_ptr<kovrin::Engine>> openEngine(const kovrin::FileTree& tree, const std::string& dir,
                                                           const std::string& url) {
  auto index = kovrin::MigrationIndex::build(tree, dir);
  if (!index.ok()) return index.error;
  static const kovrin::Stop never;  // a benchmark run is never stopped
  auto driver = kovrin::openDriver(url, never);
  if (!driver.ok()) return driver.error;
  return std::make_unique<kovrin::Engine>(std::move(index.value), std::move(driver.value), never);
}

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <postgres|mysql> <connection URL> <steps> <chunk>\n", argv[0]);
    return 2;
  }
  const std::string dialect = argv[1], url = argv[2];
  const long steps = std::atol(argv[3]), chunk = std::atol(argv[4]);
  if (steps < 1 || chunk < 1) return 2;

  char root[] = "/tmp/kovrin-growth.XXXXXX";
  if (!mkdtemp(root)) return std::perror("mkdtemp"), 2;
  writeSet(std::filesystem::path(root) / dialect, steps);
  kovrin::bench::DiskFileTree tree(root);

  int status = 0;
  auto opened = openEngine(tree, dialect, url);
  if (!opened.ok()) {
    std::fprintf(stderr, "open: %s\n", opened.error.text().c_str());
    status = 1;
  } else {
    auto& engine = *opened.value;
    const auto all = Clock::now();
    for (long first = 1; first <= steps && status == 0; first += chunk) {
      const long n = std::min(chunk, steps - first + 1);
      const auto start = Clock::now();
      kovrin::Error failure = engine.stepBy(n);
      const double ms = msSince(start);
      if (failure && !failure.is(kovrin::NoChange)) {
        std::fprintf(stderr, "steps %ld-%ld: %s\n", first, first + n - 1, failure.text().c_str());
        status = 1;
        break;
      }
      std::printf("chunk %ld %ld %.4f\n", first, first + n - 1, ms / static_cast<double>(n));
    }
    const double total = msSince(all);
    if (status == 0) std::printf("total %ld %.1f %.4f\n", steps, total, total / static_cast<double>(steps));
  }
  std::filesystem::remove_all(root);
  return status;
}

// Stand-ins for the driver factories the session names: the unit tests link no database
// client, and no unit test reaches a real database.
#include "engine/mysql/my_open.h"
#include "engine/postgres/pg_open.h"

namespace kovrin {
namespace {

Result<std::unique_ptr<Driver>> refuse() { return Error::make("no database driver in the unit tests"); }

}  // namespace

Result<std::unique_ptr<Driver>> postgres::openDriver(const std::string&, const std::string&, Observer&, const Stop&) {
  return refuse();
}
Result<std::unique_ptr<Driver>> mysql::openDriver(const std::string&, const std::string&, Observer&, const Stop&) {
  return refuse();
}

}  // namespace kovrin

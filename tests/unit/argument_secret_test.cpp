// Blanking the connection string's password in the process's argument memory.
#include "cmd/migrate/argument_secret.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(BlankPassword, ReplacesThePasswordInPlaceAtTheSameLength) {
  struct Case {
    std::string argument, shown;
  };
  const std::vector<Case> cases = {
      {"-dsn=postgres://admin:s3cretpw@db:5432/app?sslmode=disable",
       "-dsn=postgres://admin:xxxxxxxx@db:5432/app?sslmode=disable"},
      {"postgres://admin:s3cretpw@db/app", "postgres://admin:xxxxxxxx@db/app"},
      {"--dsn=admin:s3cretpw@db/app", "--dsn=admin:xxxxxxxx@db/app"},
      {"mysql://root:s3cretpw@tcp(db:3306)/app", "mysql://root:xxxxxxxx@tcp(db:3306)/app"},
      {"root:s3cretpw@tcp(db:3306)/app", "root:xxxxxxxx@tcp(db:3306)/app"},
      {"-dsn=root:s3cretpw@tcp(db:3306)/app?tls=true", "-dsn=root:xxxxxxxx@tcp(db:3306)/app?tls=true"},
      {"postgres://admin:pw@db/app", "postgres://admin:xx@db/app"},
      {"postgres://db/app?sslmode=disable&password=s3cretpw", "postgres://db/app?sslmode=disable&password=xxxxxxxx"},
      {"postgres://admin@db/app", "postgres://admin@db/app"},
      // keyword/value strings, read as the client reads them
      {"-dsn=host=db password=s3cretpw user=app", "-dsn=host=db password=xxxxxxxx user=app"},
      {"host=db password = s3cretpw user=app", "host=db password = xxxxxxxx user=app"},
      {"host=db password='s3cret pw' user=app", "host=db password=xxxxxxxxxxx user=app"},
      {"host=db password='it\\'s a pw' user=app", "host=db password=xxxxxxxxxxxx user=app"},
      {"host=db password=two\\ words user=app", "host=db password=xxxxxxxxxx user=app"},
      {"host=db password=a&b\"c user=app", "host=db password=xxxxx user=app"},
      {"password=s3cretpw", "password=xxxxxxxx"},
      {"-dsn=db/app", "-dsn=db/app"},
      // Each secret on its own: what lies between them stays readable.
      {"-dsn=postgres://admin:s3cretpw@db/app?sslmode=verify-full&sslpassword=k3ypass&sslcert=c.pem",
       "-dsn=postgres://admin:xxxxxxxx@db/app?sslmode=verify-full&sslpassword=xxxxxxx&sslcert=c.pem"},
      {"postgres://admin@db/app?sslpassword=k3ypass", "postgres://admin@db/app?sslpassword=xxxxxxx"},
      {"-dsn=host=db sslpassword = 'k3y pass' password=pw1 user=u",
       "-dsn=host=db sslpassword = xxxxxxxxxx password=xxx user=u"},
  };
  // The arguments lie one after the other in the process's memory, as argv's do: the next
  // one must be left as it is.
  const std::string next = "up";
  for (const Case& c : cases) {
    std::vector<char> memory(c.argument.begin(), c.argument.end());
    memory.push_back('\0');
    memory.insert(memory.end(), next.begin(), next.end());
    memory.push_back('\0');
    cli::blankPassword(memory.data());
    EXPECT_EQ(std::string(memory.data()), c.shown) << c.argument;
    EXPECT_EQ(std::string(memory.data() + c.argument.size() + 1), next) << c.argument;
  }
}

}  // namespace

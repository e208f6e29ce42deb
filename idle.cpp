/*
 * Shows what KILL QUERY leaves behind on a connection that is doing nothing: one connection kills
 * the query of the other while that is idle, then a plain statement and, after a second kill, a
 * prepared one run there and print their results.
 */
#include <mysql.h>
#include <cstdio>
#include <string>
#include <unistd.h>
int main(int, char** argv) {
  int port = atoi(argv[1]);
  MYSQL* m = mysql_init(nullptr); mysql_real_connect(m, "127.0.0.1", "root", nullptr, nullptr, port, nullptr, 0);
  MYSQL* k = mysql_init(nullptr); mysql_real_connect(k, "127.0.0.1", "root", nullptr, nullptr, port, nullptr, 0);
  std::string q = "KILL QUERY " + std::to_string(mysql_thread_id(m));
  printf("kill idle -> %d %s\n", mysql_query(k, q.c_str()), mysql_error(k));
  usleep(100000);
  printf("select -> %d %s\n", mysql_query(m, "SELECT 1"), mysql_error(m));
  // The result has to be read before m takes another command.
  MYSQL_RES* r = mysql_store_result(m); if (r) mysql_free_result(r);
  // stmt
  MYSQL_STMT* s = mysql_stmt_init(m);
  printf("kill idle -> %d %s\n", mysql_query(k, q.c_str()), mysql_error(k));
  usleep(100000);
  printf("prepare -> %d %s\n", mysql_stmt_prepare(s, "SELECT 1", 8), mysql_stmt_error(s));
  printf("exec -> %d %s\n", mysql_stmt_execute(s), mysql_stmt_error(s));
}

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pg_cluster.h"

namespace {

using tavelo::testpg::ExecSql;
using tavelo::testpg::QueryValue;
using tavelo::testpg::TPgCluster;

bool CanConnect(const std::string& conninfo) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  const bool ok = conn != nullptr && PQstatus(conn) == CONNECTION_OK;
  PQfinish(conn);
  return ok;
}

// Alive and not a zombie waiting for init to reap it (the postmaster is re-parented there).
bool Alive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

long PostmasterPid(const std::string& dir) {
  std::ifstream in(dir + "/data/postmaster.pid");
  long pid = 0;
  in >> pid;
  return pid;
}

TEST(PgCluster, StartsConnectsRestartsAndLeavesNothing) {
  std::string dir;
  long pid = 0;
  {
    TPgCluster cluster;
    dir = cluster.Directory();
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_TRUE(cluster.Running());
    // Unix socket only: the connection string names the socket directory.
    EXPECT_NE(cluster.ConnInfo().find("host=" + cluster.SocketDir()), std::string::npos);
    ExecSql(cluster.ConnInfo(), "CREATE TABLE t (v BIGINT)");
    ExecSql(cluster.ConnInfo(), "INSERT INTO t VALUES (41), (1)");
    EXPECT_EQ(QueryValue(cluster.ConnInfo(), "SELECT sum(v) FROM t"), "42");
    // The URI form reaches the same database.
    EXPECT_EQ(QueryValue(cluster.ConnUri(), "SELECT count(*) FROM t"), "2");
    // Never on the network.
    EXPECT_EQ(QueryValue(cluster.ConnInfo(), "SHOW listen_addresses"), "");
    pid = PostmasterPid(dir);
    ASSERT_GT(pid, 1);
    ASSERT_TRUE(Alive(pid));

    cluster.Stop();
    EXPECT_FALSE(cluster.Running());
    EXPECT_FALSE(CanConnect(cluster.ConnInfo()));
    EXPECT_FALSE(Alive(pid)) << "the postmaster outlived Stop()";

    cluster.Start();
    EXPECT_TRUE(cluster.Running());
    // Same directory, same data.
    EXPECT_EQ(QueryValue(cluster.ConnInfo(), "SELECT sum(v) FROM t"), "42");
    pid = PostmasterPid(dir);
    ASSERT_GT(pid, 1);
  }
  EXPECT_FALSE(std::filesystem::exists(dir)) << dir << " left behind";
  EXPECT_FALSE(Alive(pid)) << "the postmaster outlived the cluster";
}

TEST(PgCluster, SharedClusterGivesEachCaseItsOwnDatabase) {
  TPgCluster& shared = TPgCluster::Shared();
  EXPECT_EQ(&shared, &TPgCluster::Shared());
  const std::string a = shared.CreateDatabase("iso");
  const std::string b = shared.CreateDatabase("iso");
  ASSERT_NE(a, b);
  ExecSql(shared.ConnInfo(a), "CREATE TABLE only_in_a (v INT)");
  EXPECT_EQ(QueryValue(shared.ConnInfo(a), "SELECT to_regclass('only_in_a') IS NOT NULL"), "t");
  EXPECT_EQ(QueryValue(shared.ConnInfo(b), "SELECT to_regclass('only_in_a') IS NOT NULL"), "f");
  EXPECT_THROW(shared.CreateDatabase("Bad;name"), std::invalid_argument);
}

TEST(PgCluster, FindsTheServerBinaries) {
  // No silent skip: a machine without PostgreSQL fails here with the reason.
  const std::string bin = TPgCluster::FindBinDir();
  ASSERT_FALSE(bin.empty()) << "install the Debian package postgresql (scripts/install-deps.sh)";
  EXPECT_EQ(bin.rfind("/usr/lib/postgresql/", 0), 0u) << bin;
  EXPECT_TRUE(std::filesystem::exists(bin + "/initdb"));
}

}  // namespace

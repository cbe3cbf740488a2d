// Options the server cannot honour end start() with the reason, before anything is made.
#include <gtest/gtest.h>

#include <string>

#include "server/xpReferenceServer.h"

namespace {

TEST(ServerOptions, PortsOutsideSixteenBitsAreRefusedByName) {
  struct Case {
    int httpsPort;
    int reportPort;
    const char* named;  // in the error text
  };
  const Case cases[] = {
      {70000, 0, "HTTPS port 70000"},   {65536, 0, "HTTPS port 65536"},
      {-1, 0, "HTTPS port -1"},         {0, 65536, "report port 65536"},
      {0, -2, "report port -2"},
  };
  for (const Case& c : cases) {
    xpReferenceServer::Options o;
    o.httpsPort = c.httpsPort;
    o.reportPort = c.reportPort;
    xpReferenceServer server(o);
    std::string err;
    EXPECT_FALSE(server.start(&err)) << c.named;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_EQ(server.dataDir(), "") << "nothing is made for options that cannot work";
  }
}

TEST(ServerOptions, EdgesOfThePortRangeStart) {
  // 0 picks a free port and -1 turns the report endpoint off; both are in range.
  xpReferenceServer::Options o;
  o.httpsPort = 0;
  o.reportPort = -1;
  xpReferenceServer server(o);
  std::string err;
  ASSERT_TRUE(server.start(&err)) << err;
  EXPECT_GT(server.httpsPort(), 0);
  EXPECT_EQ(server.reportPort(), 0);
}

}  // namespace

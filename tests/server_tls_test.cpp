// The generated identity must satisfy a verifying client on 127.0.0.1 and localhost, and
// only a client that trusts the generated CA.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "server/xpTlsIdentity.h"

namespace {

// Starts a real HTTPS server on a generated certificate and key, and connects to it with clients
// that verify it against a chosen CA file. Set-up writes the identity to a temporary directory,
// loads the server from those files and runs it on its own thread, so each step depends on the one
// before. Every test gets its own directory, identity and server.
class ServerTlsIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/xptls-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string err;
    ASSERT_TRUE(xpTlsIdentity::generate(id_, &err)) << err;
    ASSERT_TRUE(id_.writeFiles(dir_ + "/ca.pem", dir_ + "/cert.pem", dir_ + "/key.pem", &err))
        << err;
    server_ = std::make_unique<httplib::SSLServer>((dir_ + "/cert.pem").c_str(),
                                                    (dir_ + "/key.pem").c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->Get("/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("pong", "text/plain");
    });
    // Binding before the thread starts makes port_ known to the clients; only the accept loop runs
    // on the thread.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop() before the accept loop runs would be lost: wait (bounded) until it runs.
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(server_->is_running());
  }
  // googletest calls this even when SetUp stopped at a failed assertion, so each step checks that
  // its part exists. A thread destroyed while still joinable would terminate the program.
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  // A failed handshake gives a result that tests false, with the reason in error().
  httplib::Result get(const std::string& host, const std::string& caFile) {
    httplib::SSLClient client(host, port_);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(5));
    client.enable_server_certificate_verification(true);
    if (!caFile.empty()) client.set_ca_cert_path(caFile.c_str());
    return client.Get("/ping");
  }

  std::string dir_;
  xpTlsIdentity id_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(ServerTlsIdentityTest, VerifyingClientTrustsOnlyTheGeneratedCa) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto res = get(host, dir_ + "/ca.pem");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->body, "pong");
  }
  // Another run's CA must not be accepted.
  xpTlsIdentity other;
  ASSERT_TRUE(xpTlsIdentity::generate(other));
  ASSERT_TRUE(other.writeFiles(dir_ + "/other-ca.pem", "", ""));
  // The same server answered a client with the right CA above, so what makes this request fail is
  // the CA.
  EXPECT_FALSE(get("127.0.0.1", dir_ + "/other-ca.pem"));
}

TEST_F(ServerTlsIdentityTest, KeyFileIsPrivateAndIdentitiesDiffer) {
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/key.pem").c_str(), &st), 0);
  // The mask keeps only the permission bits, since st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  xpTlsIdentity other;
  ASSERT_TRUE(xpTlsIdentity::generate(other));
  EXPECT_NE(other.caCertPem, id_.caCertPem);
  EXPECT_NE(other.serverKeyPem, id_.serverKeyPem);
  EXPECT_NE(id_.serverKeyPem.find("PRIVATE KEY"), std::string::npos);
}

}  // namespace

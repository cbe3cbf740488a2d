// The xpupload tool's failure lines against servers this test runs: certificates that are
// untrusted, expired or issued for another name (each with its own fix), a proxy that refuses
// the credentials, a server's refusal texts matched to their own files with several files in
// flight, and the streams: failures on stderr, results and the summary on stdout.
#include <openssl/sha.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/xpCertificateCheck.h"
#include "server/xpReferenceServer.h"
#include "server/xpTlsIdentity.h"
#include "support/CliRun.h"
#include "support/TempDir.h"
#include "support/xpShapedServer.h"
#include "support/xpTinyProxy.h"

namespace {

using cli::has;

std::string sha1Hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : md) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

using ShapedServer = xpShapedServer;

xpTlsIdentity::Shape expired() { return xpShapedServer::expired(); }
xpTlsIdentity::Shape otherName() { return xpShapedServer::otherName(); }

class CliFailureTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// Each kind of certificate failure gets its own cause, the code with its public name, and no
// library fallback text. The line goes to stderr; stdout has the summary, which names it too.
TEST_F(CliFailureTest, CertificateFailuresAreToldApart) {
  ShapedServer good(dir_, "good", xpTlsIdentity::Shape());
  ShapedServer old(dir_, "expired", expired());
  ShapedServer misnamed(dir_, "misnamed", otherName());
  ASSERT_TRUE(good.started && old.started && misnamed.started)
      << good.error << old.error << misnamed.error;
  const std::string file = dir_.writeFileOfSize("f.bin", 600000);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* cause;
  };
  const Case cases[] = {
      {"no --ca for a private CA", {"--server", good.host()},
       "the server's certificate is not trusted: pass --ca FILE with the CA certificate that "
       "signed it"},
      {"expired", {"--server", old.host(), "--ca", old.caFile},
       "the server's certificate is outside its validity period (expired or not yet valid): "
       "the server must renew it, or the computer's clock is wrong; --ca does not help"},
      {"issued for another name", {"--server", misnamed.host(), "--ca", misnamed.caFile},
       "the server's certificate is not issued for the name 127.0.0.1: connect by a name the "
       "certificate lists; --ca does not help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"put", "--key", "k"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(file);
    const cli::Run r = cli::run(args);
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    const std::string tail = std::string(c.cause) + " (code 100060 XPUPLOAD_ERR_TLS_UNTRUSTED)\n";
    EXPECT_TRUE(has(r.err, file + ": FAILED: " + tail)) << r.err;
    EXPECT_FALSE(has(r.out, "FAILED")) << r.out;
    EXPECT_TRUE(has(r.out, "summary: 1 file(s), 0 uploaded, 1 failed")) << r.out;
    EXPECT_TRUE(has(r.out, "  " + file + ": " + tail)) << r.out;
    EXPECT_FALSE(has(r.out + r.err, "server is busy")) << r.out << r.err;
  }
}

// The check the tool makes itself when libcurl's account was cut before the line that tells:
// the certificate the server presents, verified with OpenSSL like libcurl does.
TEST_F(CliFailureTest, CertificateProbeTellsTheProblemFromTheServersCertificate) {
  ShapedServer good(dir_, "good", xpTlsIdentity::Shape());
  ShapedServer old(dir_, "expired", expired());
  ShapedServer misnamed(dir_, "misnamed", otherName());
  ASSERT_TRUE(good.started && old.started && misnamed.started)
      << good.error << old.error << misnamed.error;
  struct Case {
    const char* name;
    const ShapedServer& server;
    std::string host;
    std::string ca;
    xpCertificateProblem problem;
  };
  const Case cases[] = {
      {"trusted", good, "127.0.0.1", good.caFile, xpCertificateProblem::unknown},
      {"trusted by name", good, "localhost", good.caFile, xpCertificateProblem::unknown},
      {"system store", good, "127.0.0.1", "", xpCertificateProblem::untrusted},
      {"another CA", good, "127.0.0.1", old.caFile, xpCertificateProblem::untrusted},
      {"expired", old, "127.0.0.1", old.caFile, xpCertificateProblem::outsideValidity},
      {"other IP", misnamed, "127.0.0.1", misnamed.caFile, xpCertificateProblem::nameMismatch},
      {"other name", misnamed, "localhost", misnamed.caFile, xpCertificateProblem::nameMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xpCertificateCheck::probe(c.host, c.server.server->httpsPort(), c.ca, 5000),
              c.problem);
  }
}

// tinyproxy with Basic authentication answers a wrong password with 401 and none with 407: the cause
// names the proxy's refusal, not a failure to receive data.
TEST_F(CliFailureTest, AProxyThatRefusesTheCredentialsIsNamedAsSuch) {
  xpTinyProxy proxy("tooluser", "the-right-one");
  ASSERT_TRUE(proxy.running()) << proxy.logText();
  const std::string file = dir_.writeFileOfSize("p.bin", 700000);
  const std::string where = "127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* cause;
  };
  const Case cases[] = {
      {"wrong password", {"--proxy", where, "--proxy-user", "tooluser"},
       "the proxy refused the credentials (HTTP 401): check --proxy-user and "
       "XPUPLOAD_PROXY_PASSWORD (code 100056 XPUPLOAD_ERR_RECEIVE)\n"},
      {"no user", {"--proxy", where},
       "the proxy asks for credentials (HTTP 407): pass --proxy-user and set "
       "XPUPLOAD_PROXY_PASSWORD (code 100056 XPUPLOAD_ERR_RECEIVE)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"put"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(file);
    ChildProcess::Options o;
    o.environment = {"XPUPLOAD_PROXY_PASSWORD=wrong-password"};
    const cli::Run r = cli::run(args, o);
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_TRUE(has(r.err, file + ": FAILED: " + c.cause)) << r.err;
    EXPECT_FALSE(has(r.err, "receiving data")) << r.err;
  }
}

// Two files in flight, refused for different reasons at different stages: one's key at its
// control packet, the other's data packets. Each line carries its own file's refusal text.
TEST_F(CliFailureTest, WithSeveralFilesInFlightEachRefusalTextReachesItsOwnFile) {
  xpReferenceServer::Options options;
  xpReferenceServer::FaultRule refuseData;
  ASSERT_TRUE(xpReferenceServer::parseFaultRule("data:refuse:1:1000:40077", refuseData));
  options.faults.rules.push_back(refuseData);
  options.faults.delayMs = 20;  // both refusals arrive while both files are in flight
  ShapedServer refusing(dir_, "refusing", xpTlsIdentity::Shape(), options);
  ASSERT_TRUE(refusing.started) << refusing.error;
  const std::string keyed = dir_.writeFileOfSize("keyed.bin", 3 * 524288 + 11);
  const std::vector<std::string> others = {dir_.writeFileOfSize("other1.bin", 1000),
                                           dir_.writeFileOfSize("other2.bin", 2000),
                                           dir_.writeFileOfSize("other3.bin", 3000)};
  const std::string key = refusing.server->uploadKey(10001, sha1Hex(keyed));
  std::vector<std::string> args{"put",  "--server", refusing.host(), "--ca", refusing.caFile,
                                "--key", key,       "--jobs",        "4",    keyed};
  args.insert(args.end(), others.begin(), others.end());
  const cli::Run r = cli::run(args);
  EXPECT_EQ(r.exitCode, 1) << r.describe();
  EXPECT_TRUE(has(r.err, keyed + ": FAILED: the server refused the upload: injected refusal "
                                 "(code 40077)\n"))
      << r.err;
  for (const std::string& other : others) {
    EXPECT_TRUE(has(r.err, other + ": FAILED: the server refused the upload: upload key "
                                   "refused (code 40002)\n"))
        << r.err;
  }
}

// Results and the summary on stdout, failures on stderr; -q keeps only those two.
TEST_F(CliFailureTest, FailuresGoToStderrAndQuietKeepsOnlyThemAndTheSummary) {
  const std::string good = dir_.writeFileOfSize("good.bin", 524289);
  const std::string empty = dir_.writeFileOfSize("empty.bin", 0);
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "default");
    std::vector<std::string> args{"put", good, empty};
    if (quiet) args.insert(args.begin() + 1, "-q");
    const cli::Run r = cli::run(args);
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.err, empty + ": FAILED: empty file: the service takes no empty files\n");
    EXPECT_EQ(has(r.out, good + ": uploaded "), !quiet) << r.out;
    EXPECT_EQ(has(r.out, good + ": verified: "), !quiet) << r.out;
    EXPECT_EQ(has(r.out, "reference server on https://"), !quiet) << r.out;
    EXPECT_EQ(has(r.out, "progress: "), false) << r.out;
    EXPECT_TRUE(has(r.out, "summary: 2 file(s), 1 uploaded, 1 failed")) << r.out;
    EXPECT_TRUE(has(r.out, "  " + empty + ": empty file")) << r.out;
  }
  // As JSON every event stays on stdout; quiet keeps the failed file's result and the summary.
  const cli::Run j = cli::run({"put", "--json", "-q", good, empty});
  EXPECT_EQ(j.exitCode, 1) << j.describe();
  EXPECT_EQ(j.err, "");
  std::vector<std::string> kinds;
  for (const nlohmann::json& e : cli::events(j.out)) kinds.push_back(e.value("event", "?"));
  EXPECT_EQ(kinds, (std::vector<std::string>{"result", "summary"})) << j.out;
}

}  // namespace

// The built program's transport as its users run it: certificates and proxies from its environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_homeserver.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RecordedRequest;

const std::regex kStamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

class ProgramTransport : public ::testing::Test {
 protected:
  ProcessResult Run(const std::string& homeserverUrl, const std::map<std::string, std::optional<std::string>>& env) {
    tree.WriteConfig("bot:\n  homeserver_url: \"" + homeserverUrl +
                     "\"\n  user: bot\n  password: \"s3cret-pw\"\n  room_id: \"!Ab12:hs1\"\n");
    testsupport::ProcessOptions options;
    options.workingDirectory = tree.workDir;
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                             "NO_PROXY", "no_proxy"}) {
      options.env[name] = std::nullopt;
    }
    for (auto& [name, value] : env) options.env[name] = value;
    // A run that waits on a file must fail its test, not hold the suite.
    options.timeoutSeconds = 30;
    // "-" and a day with one entry: one login, one post.
    return testsupport::RunProcess({VPLAN_POST_BINARY, "-", "W3siaG91ciI6IjEifV0="}, options);
  }
  static std::string Lines(const std::string& err) { return std::regex_replace(err, kStamp, ""); }

  testsupport::TestHomeserver server;
  testsupport::ProgramTree tree;
};

TEST_F(ProgramTransport, PostsOverHttp2TrustingTheCertificateFileNamedByTheEnvironment) {
  ProcessResult r = Run(server.HttpsUrl(), {{"SSL_CERT_FILE", server.CaFile()}});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(Lines(r.err), "3\n");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].protocol, "h2");
  EXPECT_EQ(reqs[1].protocol, "h2");
  EXPECT_EQ(reqs[1].connection, reqs[0].connection);
  EXPECT_EQ(reqs[1].method, "PUT");
}

TEST_F(ProgramTransport, CertificateDirectoryFromTheEnvironment) {
  // A hashed directory holding only the test CA, as c_rehash would make it.
  testsupport::TempTree dir;
  ProcessResult hash = testsupport::RunProcess({"/usr/bin/openssl", "x509", "-hash", "-noout", "-in", server.CaFile()});
  ASSERT_EQ(hash.exitStatus, 0);
  std::string name = hash.out.substr(0, hash.out.find('\n')) + ".0";
  std::ifstream in(server.CaFile());
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  dir.Write(name, pem);
  ProcessResult r = Run(server.HttpsUrl(), {{"SSL_CERT_DIR", dir.Root()}, {"SSL_CERT_FILE", server.OtherCaFile()}});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(ProgramTransport, UntrustedCertificateIsOneFatalLine) {
  ProcessResult r =
      Run(server.HttpsUrl(), {{"SSL_CERT_FILE", server.OtherCaFile()}, {"SSL_CERT_DIR", server.EmptyDir()}});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(Lines(r.err), "3\nrequest error: Post \"" + server.HttpsUrl() +
                              "/_matrix/client/r0/login\": TLS certificate verification failed: SSL certificate "
                              "problem: unable to get local issuer certificate\n");
  EXPECT_TRUE(server.Requests().empty());
}

// The certificate file is read as the configuration is: a FIFO, a device or a file far too large never
// holds the run, and the line names the file and what is wrong with it. No TLS connection is begun, but a
// plain http homeserver is still reached.
TEST_F(ProgramTransport, ACertificateFileThatCannotBeReadEndsTheRunAtOnce) {
  testsupport::TempTree files;
  const std::string fifo = files.Root() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = files.Write("large.pem", "");
  ASSERT_EQ(truncate(large.c_str(), (off_t{16} << 20) + 1), 0);
  const std::string noCertificate =
      files.Write("key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  const std::string dir = files.MakeDir("certs");
  struct Case {
    const char* name;
    std::string file, homeserverUrl;
    std::map<std::string, std::optional<std::string>> more;
    std::string want;  // the fatal line's reason; "" for a run that posts
  };
  const std::string https = server.HttpsUrl();
  const std::string proxied = "https://homeserver.test:" + std::to_string(server.HttpsPort());
  const Case cases[] = {
      {"a FIFO", fifo, https, {}, "read " + fifo + ": not a regular file"},
      {"a FIFO, the homeserver behind a proxy",
       fifo,
       proxied,
       {{"HTTPS_PROXY", server.ProxyUrl()}},
       "read " + fifo + ": not a regular file"},
      {"a device that never ends", "/dev/zero", https, {}, "read /dev/zero: not a regular file"},
      {"a directory", dir, https, {}, "read " + dir + ": is a directory"},
      {"a file too large", large, https, {}, "read " + large + ": file larger than 16 MiB"},
      {"no such file",
       files.Root() + "/none.pem",
       https,
       {},
       "open " + files.Root() + "/none.pem: no such file or directory"},
      {"a file without certificates", noCertificate, https, {}, "error setting certificate file: " + noCertificate},
      {"a FIFO, the homeserver over plain http", fifo, server.HttpUrl(), {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.Requests().size();
    auto env = c.more;
    env["SSL_CERT_FILE"] = c.file;
    ProcessResult r = Run(c.homeserverUrl, env);
    if (c.want.empty()) {
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      EXPECT_EQ(server.Requests().size(), before + 2);
      continue;
    }
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(Lines(r.err),
              "3\nrequest error: Post \"" + c.homeserverUrl +
                  "/_matrix/client/r0/login\": TLS: the trusted certificates could not be read: " + c.want + "\n");
    EXPECT_EQ(server.Requests().size(), before) << "no request, no tunnel";
  }
}

// The files of a directory without hash links are read so too: one that cannot be is passed over.
TEST_F(ProgramTransport, ADirectoryReadWholePassesOverWhatCannotBeRead) {
  testsupport::TempTree dir;
  std::ifstream in(server.CaFile());
  dir.Write("school-ca.pem", std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  ASSERT_EQ(mkfifo((dir.Root() + "/a-fifo.pem").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir.Root() + "/zero.pem").c_str()), 0);
  ProcessResult r = Run(server.HttpsUrl(), {{"SSL_CERT_DIR", dir.Root()}, {"SSL_CERT_FILE", server.OtherCaFile()}});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(server.Requests().size(), 2u);
}

// A FIFO or a device under a hash link's name would hold the search by hash for ever: such a
// directory is read whole, and the certificate under the next hash name is found.
TEST_F(ProgramTransport, AHashedDirectoryWithAFifoOrADeviceIsReadWhole) {
  ProcessResult hash = testsupport::RunProcess({"/usr/bin/openssl", "x509", "-hash", "-noout", "-in", server.CaFile()});
  ASSERT_EQ(hash.exitStatus, 0);
  const std::string prefix = hash.out.substr(0, hash.out.find('\n'));
  std::ifstream in(server.CaFile());
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
    testsupport::TempTree dir;
    const std::string first = dir.Root() + "/" + prefix + ".0";
    ASSERT_EQ(fifo ? mkfifo(first.c_str(), 0600) : symlink("/dev/zero", first.c_str()), 0);
    dir.Write(prefix + ".1", pem);
    ProcessResult r = Run(server.HttpsUrl(), {{"SSL_CERT_DIR", dir.Root()}, {"SSL_CERT_FILE", server.OtherCaFile()}});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
  }
  EXPECT_EQ(server.Requests().size(), 4u);
}

TEST_F(ProgramTransport, ProxiesFromTheEnvironment) {
  const std::string port = std::to_string(server.HttpsPort());
  ProcessResult r =
      Run("https://homeserver.test:" + port, {{"HTTPS_PROXY", server.ProxyUrl()}, {"SSL_CERT_FILE", server.CaFile()}});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "CONNECT");
  EXPECT_EQ(reqs[0].target, "homeserver.test:" + port);
  EXPECT_EQ(reqs[2].Header("authorization"), "Bearer syt_test_token");
}

TEST_F(ProgramTransport, PasswordInTheUrlNeverReachesStandardError) {
  ProcessResult r = Run("http://bot:url-pw@127.0.0.1:1", {});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(Lines(r.err),
            "3\nrequest error: Post \"http://bot:***@127.0.0.1:1/_matrix/client/r0/login\": dial "
            "127.0.0.1:1: connection refused\n");
  EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("url-pw")));
  EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("s3cret-pw")));
}

}  // namespace

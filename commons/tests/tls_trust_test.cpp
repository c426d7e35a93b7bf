#include <gtest/gtest.h>

#include "commons/tls/ca_root.hpp"
#include "commons/tls/connector.hpp"
#include "commons/tls/trust.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls_server.hpp"

namespace {

using commons::config::Installation;
using commons::tls::ClientIdentity;
using halvane::testing::pki_file;
using halvane::testing::read_file;
using halvane::testing::TempDir;
using halvane::testing::write_file;

Installation dev_identity() {
  Installation inst;
  inst.client_key = pki_file("client.key");
  inst.client_cert = pki_file("client.pem");
  return inst;
}

TEST(TlsTrust, BuiltInAnchorIsTheCommittedDevelopmentCa) {
  const std::string der = read_file(pki_file("ca.der"));
  ASSERT_FALSE(der.empty());
  auto root = commons::tls::ca_root();
  ASSERT_EQ(root.size(), der.size());
  EXPECT_TRUE(std::equal(root.begin(), root.end(), der.begin(),
                         [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }));
  auto anchor = commons::tls::load_trust_anchor(Installation{});
  EXPECT_TRUE(anchor.ok()) << anchor.error();
}

TEST(TlsTrust, TrustAnchorFileReplacesTheBuiltInOne) {
  TempDir dir;
  Installation inst;
  inst.trust_anchor = pki_file("ca.der");
  EXPECT_TRUE(commons::tls::load_trust_anchor(inst).ok());

  inst.trust_anchor = pki_file("ca.pem");  // PEM where DER is expected
  auto pem = commons::tls::load_trust_anchor(inst);
  ASSERT_FALSE(pem.ok());
  EXPECT_NE(pem.error().find("not a DER certificate"), std::string::npos) << pem.error();

  inst.trust_anchor = dir / "missing.der";
  auto missing = commons::tls::load_trust_anchor(inst);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("does not exist"), std::string::npos) << missing.error();
}

TEST(TlsTrust, IdentityBlocksAreJoinedWithExactlyOneLineFeed) {
  EXPECT_EQ(ClientIdentity::join_blocks("KEY", "CERT"), "KEY\nCERT");
  // The committed blocks have no final line feed, as an installation ships them.
  const std::string key = read_file(pki_file("client.key"));
  const std::string cert = read_file(pki_file("client.pem"));
  ASSERT_EQ(key.size(), 226u);
  ASSERT_NE(key.back(), '\n');
  EXPECT_TRUE(key.starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  auto identity = ClientIdentity::from_pem(ClientIdentity::join_blocks(key, cert));
  EXPECT_TRUE(identity.ok()) << identity.error();
  EXPECT_TRUE(commons::tls::load_client_identity(dev_identity()).ok());
}

TEST(TlsTrust, BadIdentitiesAreRefusedWithoutQuotingTheKey) {
  TempDir dir;
  write_file(dir / "garbage.key", "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----");
  struct Case {
    std::optional<std::filesystem::path> key, cert;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, pki_file("client.pem"), "no client key configured"},
      {pki_file("client.key"), std::nullopt, "no client certificate configured"},
      {dir / "absent.key", pki_file("client.pem"), "does not exist"},
      {dir / "garbage.key", pki_file("client.pem"), "no readable private key block"},
      {pki_file("client.key"), pki_file("client.key"), "no readable certificate block"},
      {pki_file("other-client.key"), pki_file("client.pem"), "does not belong to the certificate"},
  };
  for (const auto& c : cases) {
    Installation inst;
    inst.client_key = c.key;
    inst.client_cert = c.cert;
    auto identity = commons::tls::load_client_identity(inst);
    ASSERT_FALSE(identity.ok()) << c.expected;
    EXPECT_NE(identity.error().find(c.expected), std::string::npos) << identity.error();
    EXPECT_EQ(identity.error().find("BEGIN"), std::string::npos) << identity.error();
  }
}

TEST(TlsTrust, HubCertificateNameMustBeADnsName) {
  for (const char* good : {"hub.halvane.invalid", "localhost", "a-b.c1"}) {
    EXPECT_TRUE(commons::tls::HubServerCertVerifier::create(good).ok()) << good;
  }
  for (const char* bad :
       {"", "127.0.0.1", "::1", "bad name", "-hub.invalid", "hub-.invalid", "hub..invalid", "*.halvane.invalid"}) {
    auto v = commons::tls::HubServerCertVerifier::create(bad);
    ASSERT_FALSE(v.ok()) << bad;
    EXPECT_NE(v.error().find("not a DNS name"), std::string::npos);
  }
  auto v = commons::tls::HubServerCertVerifier::create("hub.halvane.invalid");
  EXPECT_NE(v->debug_string().find("dns_name: \"hub.halvane.invalid\""), std::string::npos);
}

}  // namespace

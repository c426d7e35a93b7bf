/*
 * Checks how the studio's installation settings come out of a JSON file: the defaults, the
 * overrides, the error texts and the search for the file itself. Most tests write a file into a
 * temporary directory of their own and read it with read_installation, so they share no state. The
 * environment test goes through load_installation instead and changes a process-wide variable,
 * which ScopedEnv puts back. The last test reads a file made by the build, so it needs a finished
 * build tree.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/tests/dirs.hpp"
#include "commons/config/installation.hpp"
#include "commons/tls/trust.hpp"
#include "testing/temp_dir.hpp"

namespace {

using commons::config::Installation;
using commons::config::read_installation;
using halvane::testing::TempDir;
using halvane::testing::write_file;

// Sets an environment variable for one scope, or removes it when the value is null, then restores
// what was there. The environment belongs to the whole process, so no other thread may read or
// change it meanwhile.
class ScopedEnv {
 public:
  // setenv copies the value, so a pointer into a temporary path is enough; the name is kept as a
  // pointer and must outlive this object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate what getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  // Without a value the variable was unset, which is not the same as set to an empty string.
  std::optional<std::string> old_;
};

TEST(InstallationConfig, MissingFileGivesEveryDefault) {
  TempDir dir;
  auto inst = read_installation(dir / "halvane-studio.json");
  ASSERT_TRUE(inst.ok()) << inst.error();
  EXPECT_FALSE(inst->remote_repo_url);
  EXPECT_EQ(inst->hub_cert_name, "hub.halvane.invalid");
  EXPECT_EQ(inst->relay_host, "relay.halvane.invalid");
  EXPECT_EQ(inst->firmware_url, "https://firmware.halvane.invalid");
  EXPECT_FALSE(inst->trust_anchor);
  EXPECT_FALSE(inst->client_key);
  EXPECT_FALSE(inst->client_cert);
}

TEST(InstallationConfig, EveryKeyOverridesItsDefaultAndRelativePathsFollowTheFile) {
  TempDir dir;
  // The file sits in conf, so the relative pki/client.key must come out below conf and not below
  // the temporary directory itself. The absolute path is expected unchanged, and the unknown last
  // key causes no error.
  write_file(dir / "conf/studio.json", R"({
    "remoteRepoUrl": "https://git.example.invalid/blocks.git",
    "hubCertName": "hub.example.invalid",
    "relayHost": "127.0.0.1",
    "firmwareUrl": "https://127.0.0.1:9443",
    "trustAnchor": "/etc/halvane/ca.der",
    "clientKey": "pki/client.key",
    "clientCert": "pki/client.pem",
    "somethingNewer": {"ignored": true}
  })");
  auto inst = read_installation(dir / "conf/studio.json");
  ASSERT_TRUE(inst.ok()) << inst.error();
  EXPECT_EQ(inst->remote_repo_url, "https://git.example.invalid/blocks.git");
  EXPECT_EQ(inst->hub_cert_name, "hub.example.invalid");
  EXPECT_EQ(inst->relay_host, "127.0.0.1");
  EXPECT_EQ(inst->firmware_url, "https://127.0.0.1:9443");
  EXPECT_EQ(inst->trust_anchor, std::filesystem::path("/etc/halvane/ca.der"));
  EXPECT_EQ(inst->client_key, dir / "conf/pki/client.key");
  EXPECT_EQ(inst->client_cert, dir / "conf/pki/client.pem");
}

TEST(InstallationConfig, NullKeepsTheDefault) {
  TempDir dir;
  write_file(dir / "c.json", R"({"hubCertName": null, "remoteRepoUrl": null, "clientKey": null})");
  auto inst = read_installation(dir / "c.json");
  ASSERT_TRUE(inst.ok()) << inst.error();
  // Comparing whole objects also covers the keys the file leaves out.
  EXPECT_EQ(*inst, Installation{});
}

TEST(InstallationConfig, UnreadableFileOrKeyIsAnErrorNamingTheFileAndThePlace) {
  struct Case {
    const char* content;
    const char* expected;
  };
  // Columns count from 1 and name the character where reading stopped. In the fourth case that is
  // the closing quote of the empty string, column 16; in the last it is the closing quote of the
  // second relayHost key, column 30, so a duplicate is refused at its key.
  const Case cases[] = {
      {"{\"hubCertName\": ", "EOF while parsing a value at line 1 column 16"},
      {"[1, 2]", "invalid type: sequence, expected struct Installation at line 1 column 1"},
      {R"({"hubCertName": 5})", "invalid type: integer `5`, expected a non-empty string at line 1 column 17"},
      {R"({"clientKey": ""})", "invalid value: string \"\", expected a non-empty string at line 1 column 16"},
      {"{\n  \"remoteRepoUrl\": [\"a\"]}", "invalid type: sequence, expected a non-empty string at line 2 column 20"},
      {R"({"relayHost": "a", "relayHost": "b"})", "duplicate field `relayHost` at line 1 column 30"},
  };
  TempDir dir;
  const std::string file = (dir / "c.json").string();
  for (const auto& c : cases) {
    write_file(dir / "c.json", c.content);
    auto inst = read_installation(dir / "c.json");
    ASSERT_FALSE(inst.ok()) << c.content;
    EXPECT_EQ(inst.error(), "installation configuration " + file + ": " + c.expected);
  }
  // On Linux a directory can be opened for reading and fails only when read, so it needs a case
  // apart from a missing file.
  std::filesystem::create_directory(dir / "d.json");
  auto directory = read_installation(dir / "d.json");
  ASSERT_FALSE(directory.ok());
  EXPECT_NE(directory.error().find("is a directory"), std::string::npos);
}

TEST(InstallationConfig, AByteOrderMarkBeforeTheObjectIsPassedOver) {
  TempDir dir;
  // The three bytes are the UTF-8 byte order mark. The brace ends the last hex escape; a hex digit
  // in its place would be taken into it.
  write_file(dir / "c.json", "\xEF\xBB\xBF{\"relayHost\": \"relay.test.invalid\"}");
  auto inst = read_installation(dir / "c.json");
  ASSERT_TRUE(inst.ok()) << inst.error();
  EXPECT_EQ(inst->relay_host, "relay.test.invalid");
}

TEST(InstallationConfig, EnvironmentNamesTheFileAndItMustExist) {
  TempDir dir;
  write_file(dir / "env.json", R"({"relayHost": "relay.test.invalid"})");
  {
    // Each block restores the variable at its end, before the next one sets it.
    ScopedEnv env("HALVANE_STUDIO_CONFIG", (dir / "env.json").c_str());
    auto inst = commons::config::load_installation();
    ASSERT_TRUE(inst.ok()) << inst.error();
    EXPECT_EQ(inst->relay_host, "relay.test.invalid");
  }
  {
    ScopedEnv env("HALVANE_STUDIO_CONFIG", (dir / "absent.json").c_str());
    auto inst = commons::config::load_installation();
    ASSERT_FALSE(inst.ok());
    EXPECT_NE(inst.error().find("does not exist"), std::string::npos) << inst.error();
  }
  {
    ScopedEnv env("HALVANE_STUDIO_CONFIG", nullptr);
    auto where = commons::config::installation_config_location();
    EXPECT_FALSE(where.from_environment);
    EXPECT_EQ(where.path.filename(), "halvane-studio.json");
    // The expected directory is that of the running test program, which Linux gives through
    // /proc/self/exe.
    EXPECT_EQ(where.path.parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
  }
}

// The build writes the development configuration beside the executables; with it the studio
// finds the development client identity without any further set-up.
TEST(InstallationConfig, BuildWritesTheDevelopmentConfigurationBesideTheExecutable) {
  const auto file = base::tests::binary_dir() / "bin" / "halvane-studio.json";
  auto inst = read_installation(file, true);
  ASSERT_TRUE(inst.ok()) << inst.error();
  EXPECT_EQ(inst->hub_cert_name, "hub.halvane.invalid");
  ASSERT_TRUE(inst->client_key && inst->client_cert);
  EXPECT_EQ(inst->client_key->filename(), "client.key");
  auto identity = commons::tls::load_client_identity(*inst);
  EXPECT_TRUE(identity.ok()) << identity.error();
}

}  // namespace

// crypto::rs256_sign in block scripts: signatures that verify with the public key, as the last
// part of a JSON Web Token, and every key form but an unencrypted PKCS#8 RSA key refused
// without a word of the key in the log.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <map>
#include <memory>

#include "base/tests/dirs.hpp"
#include "commons/base64.hpp"
#include "commons/hlvm/ext.hpp"
#include "commons/logger/testing.hpp"
#include "commons/tests/hlvm_support.hpp"
#include "testing/temp_dir.hpp"

namespace commons {
namespace {

using namespace halvane::testing;

using logger::Level;
using logger::testing::Capture;
using logic::events::BlockIoDirection;
using logic::events::BlockStateEvent;

// Lets unique_ptr release an EVP_PKEY through OpenSSL's own call, which drops a reference; plain
// delete would not do for this type.
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Runs one of OpenSSL's PEM writers against a BIO in memory and returns the text it wrote. The
// writer must return 1, as the PEM_write_bio calls do on success; anything else is recorded as a
// test failure, yet whatever was written is still returned.
template <class Write>
std::string pem_of(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  EXPECT_EQ(write(bio.get()), 1);
  char* data = nullptr;
  // The bytes belong to the BIO and carry no closing NUL, so they are copied by length before the
  // BIO is freed on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// One 2048-bit key, generated on the first call and kept until the process ends. verifies() checks
// against this key, so only signatures made with it can pass there.
const Key& rsa_key() {
  static const Key key(EVP_RSA_gen(2048));
  return key;
}

// With no cipher and no passphrase the writer emits an unencrypted PKCS#8 block, the one form the
// signing call accepts.
std::string pkcs8(EVP_PKEY* key) {
  return pem_of([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

// Decodes the signature from unpadded base64url and checks it with SHA-256; text that does not
// decode counts as not verified. OpenSSL uses PKCS#1 v1.5 padding for an RSA key unless told
// otherwise, and may return 0 or a negative number on failure, hence the comparisons with 1.
bool verifies(std::string_view data, std::string_view signature) {
  auto bytes = base64::decode_url_nopad(signature);
  if (!bytes) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, rsa_key().get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

// The number input serves only to trigger the block. Data and key come in as configuration, so one
// script can serve many cases.
LogicBlockDescriptor signer() {
  LogicBlockDescriptor d;
  d.id = {"acme", "signer", 1};
  d.group = LogicBlockType::Process;
  d.inputs = {io("in", VarType::Number, "0")};
  d.outputs = {io("sig", VarType::String, "")};
  d.config = {var("data", VarType::String, ""), var("key", VarType::String, "")};
  return d;
}

struct Signed {
  Result<std::vector<BlockStateEvent>> result;
  std::vector<logger::testing::Record> errors;
};

// Compiles the script, runs it once for a single input event, and returns the result along with
// the records logged at Error level.
Signed run_signer(const std::string& script, const std::string& data, const std::string& key,
                  halang::vm::RunLimits limits = {}) {
  RunBench bench(signer());
  bench.config_map = {{"data", data}, {"key", key}};
  const auto image = compile_script(script);
  // Capturing starts after the compile, so the tests that expect exactly one error count only what
  // is logged from here on.
  Capture logs;
  BlockStateEvent trigger{{bench.block_id, 1}, BlockIoDirection::Input, logic::events::BlockChannelValue::integer(1)};
  auto run = bench.run(image);
  run.limits = limits;
  Signed out{hlvm::execute_process(std::move(run), trigger), {}};
  for (const auto& r : logs.records())
    if (r.level == Level::Error) out.errors.push_back(r);
  return out;
}

const std::string kSign = "output::set(\"sig\", crypto::rs256_sign(config::get(\"data\"), config::get(\"key\")))\n";

// Returns an empty text when the run failed or did not give exactly one output event, so a
// comparison with a real signature then fails.
std::string signature_of(const Signed& s) {
  if (!s.result.ok() || s.result->size() != 1) return "";
  return std::get<std::string>(hlvm::ext::to_var_val((*s.result)[0].value));
}

TEST(ScriptSigning, ASignatureVerifiesAndCompletesAJsonWebToken) {
  const std::string key = pkcs8(rsa_key().get());
  // 27 is the byte length of the header text, without the closing NUL of the literal.
  const std::string header = base64::encode_url_nopad(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(R"({"alg":"RS256","typ":"JWT"})"), 27));
  // What a JSON Web Token signs is the encoded header and the encoded claims joined by a dot; the
  // signature would follow after a second dot.
  const std::string claims = header + "." + "eyJzdWIiOiJibG9jayJ9";
  for (const std::string& data : {claims, std::string(), std::string("zażółć")}) {
    SCOPED_TRACE(data);
    const Signed first = run_signer(kSign, data, key);
    ASSERT_TRUE(first.result.ok()) << first.result.error();
    const std::string sig = signature_of(first);
    // A 2048-bit key gives 256 signature bytes: 85 groups of three make 340 characters, and the
    // one byte left over makes 2 more without padding.
    EXPECT_EQ(sig.size(), 342u);
    EXPECT_EQ(sig.find_first_of("=+/"), std::string::npos);
    EXPECT_TRUE(verifies(data, sig));
    EXPECT_FALSE(verifies(data + "x", sig));
    // RSASSA-PKCS1-v1_5 is deterministic.
    EXPECT_EQ(signature_of(run_signer(kSign, data, key)), sig);
  }
}

TEST(ScriptSigning, KeysOfAnyOtherFormAndArgumentsOfOtherKindsAreRefused) {
  // This key is written as PKCS#8 too, so it has the right block form and is refused for its type
  // alone.
  const Key ec(EVP_EC_gen("P-256"));
  const std::string good = pkcs8(rsa_key().get());
  const std::string pkcs1 = pem_of([](BIO* b) {
    return PEM_write_bio_PrivateKey_traditional(b, rsa_key().get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  const std::string encrypted = pem_of([](BIO* b) {
    // With no callback given, OpenSSL takes the last argument as the passphrase; that parameter is
    // a non-const pointer, hence the cast.
    return PEM_write_bio_PKCS8PrivateKey(b, rsa_key().get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                         const_cast<char*>("pass"));
  });
  const std::string public_key = pem_of([](BIO* b) { return PEM_write_bio_PUBKEY(b, rsa_key().get()); });
  std::string damaged = good;
  // Picking B where an A already stands makes sure that the text really changes.
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    std::string name, script, key, log;
  };
  const Case cases[] = {
      {"an EC key", kSign, pkcs8(ec.get()), "crypto_rs256_sign: the private key is not an RSA key"},
      {"a PKCS#1 block", kSign, pkcs1, "crypto_rs256_sign: the PEM block is not an unencrypted PKCS#8 private key"},
      {"an encrypted block", kSign, encrypted,
       "crypto_rs256_sign: the PEM block is not an unencrypted PKCS#8 private key"},
      {"a public key", kSign, public_key, "crypto_rs256_sign: the PEM block is not an unencrypted PKCS#8 private key"},
      {"no PEM at all", kSign, "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC", "crypto_rs256_sign: no PEM block found"},
      {"an empty key", kSign, "", "crypto_rs256_sign: no PEM block found"},
      {"a damaged body", kSign, damaged, ""},
      {"a number as data", "output::set(\"sig\", crypto::rs256_sign(1, config::get(\"key\")))\n", good,
       "crypto_rs256_sign: first argument must be a string"},
      {"a number as key", "output::set(\"sig\", crypto::rs256_sign(\"x\", 2))\n", good,
       "crypto_rs256_sign: second argument must be a string (PEM)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Signed s = run_signer(c.script, "data", c.key);
    ASSERT_FALSE(s.result.ok());
    EXPECT_EQ(s.result.error(), "313");
    ASSERT_EQ(s.errors.size(), 1u);
    // An empty log field leaves the exact wording open, as for the damaged body; the common prefix
    // is still required below.
    if (!c.log.empty()) {
      EXPECT_EQ(s.errors[0].message, c.log);
    }
    EXPECT_TRUE(s.errors[0].message.starts_with("crypto_rs256_sign: ")) << s.errors[0].message;
    // The DER of an RSA key of this size starts with the bytes 30 82 and a length below 16384,
    // which base64 turns into "MII". Finding that in the message would mean key text was copied
    // into it.
    EXPECT_EQ(s.errors[0].message.find("MII"), std::string::npos) << "the key reached the log";
  }
}

// A key of this many bits, made once (a large key takes long to make).
const Key& key_of_bits(int bits) {
  static std::map<int, Key> keys;
  // A new size gets an empty Key here, which the next line fills. std::map keeps references valid
  // when other elements are added, so keys returned earlier stay usable.
  auto& key = keys[bits];
  if (!key) key.reset(EVP_RSA_gen(static_cast<unsigned>(bits)));
  return key;
}

TEST(ScriptSigning, AKeyIsCheckedOnceAndEveryCallIsChargedToTheRun) {
  // 200 signatures with one key: the check is paid once, each signature on every call.
  const std::string loop =
      "n = 0\ns = \"\"\nwhile (n < 200) {\ns = crypto::rs256_sign(config::get(\"data\"), config::get(\"key\"))\nn = n "
      "+ 1\n}\n"
      "output::set(\"sig\", s)\n";
  const std::string key = pkcs8(rsa_key().get());
  halang::vm::RunLimits ample;
  // Over 200 rounds this allows 125,000 instructions a round on average.
  ample.instruction_budget = 25'000'000;  // one check and 200 signatures; not 200 checks
  const Signed done = run_signer(loop, "data", key, ample);
  ASSERT_TRUE(done.result.ok()) << done.result.error();
  // The script sets its output once, after the loop, so there is a single event holding the last
  // signature.
  EXPECT_TRUE(verifies("data", signature_of(done)));

  halang::vm::RunLimits small;
  // This leaves 10,000 instructions a round on average. If a signature were charged like an
  // ordinary call, the loop would finish and the test would fail.
  small.instruction_budget = 2'000'000;
  const Signed stopped = run_signer(loop, "data", key, small);
  ASSERT_FALSE(stopped.result.ok());
  // Running out of budget has a code of its own, apart from the 313 of a refused key.
  EXPECT_EQ(stopped.result.error(), "321");
  ASSERT_EQ(stopped.errors.size(), 1u);
  EXPECT_EQ(stopped.errors[0].message, "block blk stopped at the instruction budget of 2000000 instructions (321)");
}

TEST(ScriptSigning, KeysOverFourThousandNinetySixBitsAreRefusedBeforeTheirCheck) {
  struct Case {
    const char* name;
    std::string key;
    std::string log;  // empty: signed
  };
  const Case cases[] = {
      {"4096 bits", pkcs8(key_of_bits(4096).get()), ""},
      // Made once: a key of that size takes long to make.
      {"8192 bits", halvane::testing::read_file(base::tests::source_dir() / "testing/fixtures/keys/rsa-8192.pem"),
       "crypto_rs256_sign: the RSA key has 8192 bits; at most 4096 are taken, to bound the work of one call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Signed s = run_signer(kSign, "data", c.key);
    // Here an empty log means that signing must succeed. 4096 bits is the limit itself and is
    // still accepted.
    if (c.log.empty()) {
      EXPECT_TRUE(s.result.ok()) << s.result.error();
      continue;
    }
    ASSERT_FALSE(s.result.ok());
    EXPECT_EQ(s.result.error(), "313");
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0].message, c.log);
  }
}

}  // namespace
}  // namespace commons

/*
 * Pins the byte layout of program images from both sides: the writer's output is compared with
 * bytes spelled out by hand, and the loader gets hand-built, cut or altered bodies and must answer
 * with the expected status. Bodies are kept without their checksum and sealed last, so that a
 * changed field is judged by its own check and not stopped by the checksum. The last test goes
 * from a loaded image to its functions by name hash. Each test builds its own data, so they can
 * run in any order.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halang/core/image.hpp"
#include "halang/tests/asm.hpp"

namespace halang::core {
namespace {

using testing::Bytes;
using testing::reseal;
using testing::seal;

// The image of a script without statements, byte by byte.
Bytes empty_script_body() {
  // Numbers are stored high byte first. Offsets: magic 0, version 13.7 at 4 to 7, constant count
  // at 8, the tag at 10 and its eight bytes from 11, function count at 19, then main with its id
  // at 20, registers at 22, a four-byte code size at 23 and one code byte at 27. The loader tests
  // below change and cut this body by these offsets, so they must move with it.
  return {'H',  'L',  'V',  'N',  0x00, 0x0D, 0x00, 0x07, 0x00, 0x01, 0x00, 0x7C, 0x61, 0xEF,
          0xD1, 0xA2, 0x11, 0x54, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x11};
}

TEST(ImageWriter, WritesTheEmptyScriptImageByteForByte) {
  const std::vector<Constant> pool = {static_cast<std::int64_t>(0x7C61EFD1A2115407ULL)};
  const ImageFunction main{0, 0, {0x11}, true};
  auto img = ProgramWriter::write(pool, main, {});
  ASSERT_TRUE(img.ok());
  // 28 body bytes and 4 checksum bytes.
  EXPECT_EQ(img.value().size(), 32U);
  EXPECT_EQ(img.value(), seal(empty_script_body()));
}

TEST(ImageWriter, WritesEveryConstantKindAndOnlyKeptFunctions) {
  // The ids used below point at the integer -2 and at a text, so this also shows that the writer
  // does not ask for a name hash behind an id.
  const std::vector<Constant> pool = {std::int64_t{-2}, 1.5, true, false, std::string("ab")};
  const ImageFunction main{0, 3, {0x11}, true};
  // The first function is not kept: its header and code must be missing from the bytes, and the
  // function count is 2, not 3.
  const std::vector<ImageFunction> fns = {{1, 2, {0x00, 0x11}, false}, {4, 1, {0x11}, true}};
  auto img = ProgramWriter::write(pool, main, fns);
  ASSERT_TRUE(img.ok());
  const Bytes body = {'H', 'L',  'V',  'N',  0,    13,   0,    7,    0,    5,
                      0,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,  // Int -2
                      1,   0x3F, 0xF8, 0,    0,    0,    0,    0,    0,     // Double 1.5
                      2,   1,    2,    0,                                   // true, false
                      3,   0,    2,    'a',  'b',                           // "ab"
                      2,                                                    // main + one kept
                      0,   0,    3,    0,    0,    0,    1,    0x11,        // main
                      0,   4,    1,    0,    0,    0,    1,    0x11};       // id 4
  EXPECT_EQ(img.value(), seal(body));
}

// Each case goes exactly one past a limit while the rest stays small, so a refusal can come only
// from the field under test.
TEST(ImageWriter, RefusesWhatTheFormatCannotHold) {
  const ImageFunction main{0, 0, {0x11}, true};
  struct Case {
    const char* what;
    std::vector<Constant> pool;
    ImageFunction main;
    std::vector<ImageFunction> fns;
  };
  std::vector<Case> cases;
  // 65,536 is one more than the 16-bit constant count can hold; the same holds for the text length
  // in the next case.
  cases.push_back({"constants", std::vector<Constant>(65536, std::int64_t{1}), main, {}});
  cases.push_back({"string", {std::string(65536, 'x')}, main, {}});
  cases.push_back({"registers", {std::int64_t{0}}, ImageFunction{0, 256, {0x11}, true}, {}});
  // The size field has four bytes and could hold 65,536, yet the writer must refuse it, as the
  // loader does below.
  cases.push_back({"code", {std::int64_t{0}}, ImageFunction{0, 0, Bytes(65536, 0), true}, {}});
  // main is counted too: 255 kept functions and main make 256, one too many for a one-byte count.
  cases.push_back({"functions", {std::int64_t{0}}, main, std::vector<ImageFunction>(255, main)});
  for (const auto& c : cases) {
    auto r = ProgramWriter::write(c.pool, c.main, c.fns);
    // Stops the test on an unexpected success, because the next lines read the error.
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().status, status::kImageLimit) << c.what;
    EXPECT_FALSE(r.error().message.empty());
  }
  // At the limits themselves the image is written.
  EXPECT_TRUE(ProgramWriter::write(std::vector<Constant>{std::string(65535, 'x')}, main, {}).ok());
  // 254 functions and main make 255, the largest count one byte can hold.
  EXPECT_TRUE(ProgramWriter::write({}, main, std::vector<ImageFunction>(254, main)).ok());
  std::vector<ImageFunction> unkept(300, main);
  for (auto& f : unkept) f.keep = false;
  EXPECT_TRUE(ProgramWriter::write({}, main, unkept).ok()) << "functions that are not kept do not count";
}

// Lets a caller that needs only the status leave out the image. One that passes an image must keep
// the bytes alive as long as it reads from it.
Status load(const Bytes& b, LoadedImage* out = nullptr) {
  LoadedImage scratch;
  return load_image(b, out ? *out : scratch);
}

TEST(ImageLoader, ReportsTheFirstFailingCheck) {
  const Bytes good = seal(empty_script_body());
  // Changes the byte before sealing, so the checksum matches and the field's own check decides the
  // status.
  auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes b = empty_script_body();
    b[at] = v;
    return seal(b);
  };
  auto cut = [&](std::size_t n) {  // a body cut to n bytes, sealed again
    Bytes b = empty_script_body();
    b.resize(n);
    return seal(b);
  };
  Bytes damaged = good;
  damaged[5] ^= 0x01;  // version byte, checksum not updated
  // This change comes after sealing, so the checksum is wrong as well; the expected status shows
  // that the magic is checked first.
  Bytes bad_magic = good;
  bad_magic[0] = 'X';
  struct Case {
    const char* what;
    Bytes bytes;
    Status want;
  };
  // The rows fix the order of the checks: length, magic, checksum, version, then the contents. The
  // magic alone passes the first two and fails as a checksum error. A lower minor version such as
  // 13.0 loads, while 13.8 and major 14 do not. Setting offset 26 to 2 claims two code bytes where
  // only one follows.
  const Case cases[] = {
      {"well formed", good, status::kOk},
      {"3 bytes", {'H', 'L', 'V'}, status::kTruncated},
      {"4 bytes not magic", {'A', 'B', 'C', 'D'}, status::kBadMagic},
      {"magic only", {'H', 'L', 'V', 'N'}, status::kChecksum},
      {"wrong magic", bad_magic, status::kBadMagic},
      {"damaged version byte", damaged, status::kChecksum},
      {"version 13.0", with(7, 0), status::kOk},
      {"version 13.8", with(7, 8), status::kBadVersion},
      {"version 14.7", with(5, 14), status::kBadVersion},
      {"version cut", cut(6), status::kTruncated},
      {"pool count cut", cut(9), status::kTruncated},
      {"constant cut", cut(15), status::kTruncated},
      {"function count missing", cut(19), status::kTruncated},
      {"function count 0", with(19, 0), status::kBadArgument},
      {"function header cut", cut(25), status::kTruncated},
      {"code runs past the end", with(26, 2), status::kTruncated},
  };
  for (const auto& c : cases) EXPECT_EQ(load(c.bytes), c.want) << c.what;
}

TEST(ImageLoader, ReadsConstantsByTheirTags) {
  // Tag 7 is skipped, a bool byte of 2 is false, texts are views of their bytes.
  const Bytes body = {'H', 'L',  'V', 'N', 0, 13,  0, 7, 0,   5, 0, 0, 0, 0, 0, 0, 0, 0, 9,  // Int 9
                      7,                                                                     // unknown tag: no constant
                      2,   2,                                                                // Bool byte 2
                      3,   0,    3,   'x', 0, 'y',                                           // "x\0y"
                      1,   0x80, 0,   0,   0, 0,   0, 0, 0,                                  // -0.0
                      1,   0,    0,   0,   0, 0,   0, 1, 0x11};
  const Bytes bytes = seal(body);  // the loaded texts are views of these bytes
  LoadedImage img;
  ASSERT_EQ(load(bytes, &img), status::kOk);
  // The count field says 5, and the unknown tag uses up one of them without leaving a gap, so the
  // constants behind it move down by one index.
  ASSERT_EQ(img.constants.size(), 4U);
  EXPECT_EQ(img.constants[0].tag, ConstantTag::Int);
  EXPECT_EQ(img.constants[0].i, 9);
  EXPECT_EQ(img.constants[1].tag, ConstantTag::Bool);
  EXPECT_FALSE(img.constants[1].b);
  EXPECT_EQ(img.constants[2].tag, ConstantTag::String);
  // The explicit length is needed because a view made from the literal alone would end at the zero
  // byte.
  EXPECT_EQ(img.constants[2].s, std::string_view("x\0y", 3));
  EXPECT_EQ(img.constants[3].tag, ConstantTag::Double);
  // -0.0 compares equal to 0.0, so only the sign bit shows that all 64 bits were kept.
  EXPECT_TRUE(std::signbit(img.constants[3].d));
  ASSERT_EQ(img.functions.size(), 1U);
  EXPECT_EQ(img.functions[0].code_size, 1U);
  EXPECT_EQ(img.functions[0].code[0], 0x11);
}

TEST(ImageLoader, IgnoresBytesBetweenTheLastFunctionAndTheChecksum) {
  Bytes body = empty_script_body();
  // The extra bytes go in before sealing, so the checksum covers them and only the parser could
  // object.
  body.insert(body.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x00});
  EXPECT_EQ(load(seal(body)), status::kOk);
}

TEST(ImageLoader, RefusesCodeLongerThanTheMachineCanAddress) {
  // A function of 65,536 code bytes: a 16-bit code size would silently cut it.
  Bytes body = {'H', 'L', 'V', 'N', 0, 13, 0, 7, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
  // The bytes 0, 1, 0, 0 are the size 65,536, and all of that code is supplied, so the refusal is
  // about the size and not about missing bytes. The second body, with one byte less, must load.
  body.resize(body.size() + 65536, 0x00);
  EXPECT_EQ(load(seal(body)), status::kBadArgument);
  body = {'H', 'L', 'V', 'N', 0, 13, 0, 7, 0, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  body.resize(body.size() + 65535, 0x00);
  EXPECT_EQ(load(seal(body)), status::kOk);
}

TEST(ImageLoader, FindsFunctionsByIntegerConstantOnly) {
  const std::uint64_t h = name_hash("f");
  // The double carries the same 64 bits as the integer after it, so a lookup that ignored the tag
  // would stop at index 1 instead of 2.
  const std::vector<Constant> pool = {testing::hash_const("main"), std::bit_cast<double>(h),
                                      static_cast<std::int64_t>(h)};
  const ImageFunction main{0, 0, {0x11}, true};
  const ImageFunction f{2, 1, {0x11}, true};
  const Bytes img = testing::image(pool, main, {f});
  LoadedImage loaded;
  ASSERT_EQ(load(img, &loaded), status::kOk);
  auto found = find_function(loaded, h);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value()->id, 2);
  EXPECT_EQ(find_function(loaded, name_hash("g")).error(), status::kNoFunction);

  // The same hash present only as a double constant is no function.
  const Bytes only_double = testing::image({testing::hash_const("main"), std::bit_cast<double>(h)}, main, {});
  LoadedImage d;
  ASSERT_EQ(load(only_double, &d), status::kOk);
  EXPECT_EQ(find_function(d, h).error(), status::kNoFunction);
}

}  // namespace
}  // namespace halang::core

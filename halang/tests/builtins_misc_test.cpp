/*
 * Checks the layout of the default native table and the natives for numbers, value kinds, time,
 * HTTP request descriptions and base64. The natives are reached through call_native, which looks
 * an entry up by the hash of its name and presets the result slot to the Int 0, so a slot left
 * alone can be recognised. The later tests therefore lean on what the first one checks, that rows
 * are in order and hashes distinct. The last test covers host slots, first unbound and then with
 * one bound in a Vm.
 */
#include <bit>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halang/core/vm.hpp"
#include "halang/tests/builtins_call.hpp"

namespace halang::core {
namespace {

using testing::B;
using testing::call_native;
using testing::D;
using testing::I;
using testing::S;

// The literal hashes pin name_hash as well as the row order: the loop compares rows with name_hash
// and would still pass if the hash function itself changed.
TEST(BuiltinsTable, HoldsTheCoreNativesThenTheHostSlotsInOrder) {
  const auto& table = default_native_table();
  ASSERT_EQ(table.size(), 62U);
  EXPECT_EQ(table[0].hash, 0xbac3afb812c204f3ULL);
  EXPECT_EQ(table[36].hash, 0xc28b441d14d2041bULL);
  EXPECT_EQ(table[37].hash, 0x8dcc0b892b2428ebULL);
  EXPECT_EQ(table[61].hash, 0x16522776d171e104ULL);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].hash, name_hash(kBuiltins[i].name)) << kBuiltins[i].name;
    EXPECT_EQ(table[i].user, nullptr);
    EXPECT_EQ(table[i].fn == &unbound_host_slot, i >= kCoreNativeCount) << kBuiltins[i].name;
    // A look-up by hash stops at the first match, so a repeated hash would leave the later row
    // unreachable.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(table[i].hash, table[j].hash);
  }
  EXPECT_EQ(*host_slot_hash(18), name_hash("schedule::get_next_activation_ts"));
  EXPECT_EQ(*host_slot_hash(15), name_hash("schedule::get_operation_mode"));
  EXPECT_EQ(*host_slot_hash(20), name_hash("std::test"));
  EXPECT_FALSE(host_slot_hash(25).has_value());
  // Slot numbers count host natives only and differ from row numbers, so the two look-ups must
  // lead to the same entry. Both optionals are dereferenced unchecked, which needs a value for
  // every slot below kHostSlotCount.
  for (std::uint32_t slot = 0; slot < kHostSlotCount; ++slot)
    EXPECT_EQ(table[*host_slot_row(slot)].hash, *host_slot_hash(slot)) << slot;
  EXPECT_FALSE(host_slot_row(25).has_value());
  EXPECT_EQ(kBuiltins[46].signature, signature_word(2, ArityMode::AtLeast));  // callback::set
  EXPECT_EQ(kBuiltins[8].signature, 2U);                                      // array::new: any
}

// Halves round away from zero, 2.5 to 3.0 and -2.5 to -3.0, while an Int passes through as an Int.
// INT64_MIN has no positive counterpart in 64 bits, so its absolute value is expected to wrap to
// itself. A Bool does not count as a number.
TEST(BuiltinsNumbers, RoundAwayFromZeroAndAbsWithTwosComplement) {
  struct Case {
    const char* name;
    Value in;
    Status status;
    Value want;
  };
  const Case cases[] = {
      {"math::round", D(2.5), 0, D(3.0)},
      {"math::round", D(-2.5), 0, D(-3.0)},
      {"math::round", D(2.4), 0, D(2.0)},
      {"math::round", I(7), 0, I(7)},
      {"math::round", S("1"), status::kBadArgument, {}},
      {"math::abs", I(INT64_MIN), 0, I(INT64_MIN)},
      {"math::abs", I(-3), 0, I(3)},
      {"math::abs", D(-0.0), 0, D(-0.0)},
      {"math::abs", D(-1.5), 0, D(1.5)},
      {"math::abs", B(true), status::kBadArgument, {}},
      {"var::is_bool", B(false), 0, B(true)},
      {"var::is_bool", I(0), 0, B(false)},
      {"var::is_number", D(1.0), 0, B(true)},
      {"var::is_number", I(1), 0, B(true)},
      {"var::is_number", B(true), 0, B(false)},
      {"var::is_string", S(""), 0, B(true)},
      {"var::is_string", Value::new_map(), 0, B(false)},
  };
  for (const auto& c : cases) {
    Value ret;
    EXPECT_EQ(call_native(c.name, {c.in}, ret), c.status) << c.name;
    // Rows that expect a failure leave `want` empty, so the value is compared on success only.
    if (c.status == 0) {
      EXPECT_TRUE(strict_equal(ret, c.want)) << c.name;
    }
  }
  Value ret;
  EXPECT_EQ(call_native("var::is_bool", {}, ret), status::kBadArgument);
}

TEST(BuiltinsClock, GivesWholeSecondsSinceTheEpoch) {
  Value ret;
  // Read before the native runs and cut to whole seconds as well, so it is a lower bound; the five
  // seconds above it leave room for a slow run.
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(call_native("time::now", {}, ret), 0U);
  ASSERT_TRUE(ret.is_int());
  EXPECT_GE(ret.as_int(), before);
  EXPECT_LE(ret.as_int(), before + 5);
}

TEST(BuiltinsHttp, FillsTheRequestDescription) {
  Value c;
  ASSERT_EQ(call_native("http::client", {}, c), 0U);
  ASSERT_NE(c.http_client(), nullptr);
  EXPECT_EQ(c.http_client()->method, "GET");
  EXPECT_TRUE(c.http_client()->body.empty());
  EXPECT_TRUE(c.http_client()->headers.empty());
  Value ret;
  // The client is passed by value, yet each change shows through `c`, so both refer to one
  // description. Setting "X-A" again replaces "1" with "2", and "x-a" is a separate key, which
  // makes two headers.
  EXPECT_EQ(call_native("http::set_header", {c, S("X-A"), S("1")}, ret), 0U);
  EXPECT_EQ(call_native("http::set_header", {c, S("X-A"), S("2")}, ret), 0U);
  EXPECT_EQ(call_native("http::set_header", {c, S("x-a"), S("3")}, ret), 0U);
  EXPECT_EQ(call_native("http::set_body", {c, S("{}")}, ret), 0U);
  EXPECT_EQ(call_native("http::set_method", {c, S("POST")}, ret), 0U);
  EXPECT_EQ(c.http_client()->headers.size(), 2U);
  EXPECT_EQ(c.http_client()->headers.at("X-A"), "2");
  EXPECT_EQ(c.http_client()->body, "{}");
  EXPECT_EQ(c.http_client()->method, "POST");
  const Value map = Value::new_map();
  struct Case {
    const char* name;
    std::vector<Value> args;
  };
  const Case bad[] = {{"http::set_header", {map, S("a"), S("b")}},
                      {"http::set_header", {c, S("a"), I(1)}},
                      {"http::set_body", {c, I(1)}},
                      {"http::set_method", {map, S("GET")}},
                      {"http::set_method", {c}}};
  for (const auto& b : bad) EXPECT_EQ(call_native(b.name, b.args, ret), status::kBadArgument) << b.name;
  // Neither refused set_method call changed the method set earlier.
  EXPECT_EQ(c.http_client()->method, "POST");
}

// The standard alphabet pads with "=", the URL one leaves padding out and swaps "+" and "/" for
// "-" and "_". Three bytes 0x3F end in the six bits 63, giving "/" or "_"; with 0x3E last they end
// in 62, giving "+" or "-".
TEST(BuiltinsBase64, EncodesWithBothAlphabets) {
  struct Case {
    const char* in;
    const char* std;
    const char* url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"a", "YQ==", "YQ"},
      {"ab", "YWI=", "YWI"},
      {"abc", "YWJj", "YWJj"},
      {"?\?\?", "Pz8/", "Pz8_"},
      {"?\?>", "Pz8+", "Pz8-"},
      {"\xFF\xFE\xFD\x00", "//79", "__79"},
  };
  for (const auto& c : cases) {
    Value ret;
    ASSERT_EQ(call_native("base64::encode", {S(c.in)}, ret), 0U);
    EXPECT_EQ(ret.as_string(), c.std) << c.in;
    ASSERT_EQ(call_native("base64::url_encode", {S(c.in)}, ret), 0U);
    EXPECT_EQ(ret.as_string(), c.url) << c.in;
  }
  Value ret;
  EXPECT_EQ(call_native("base64::encode", {I(1)}, ret), status::kBadArgument);
  EXPECT_EQ(call_native("base64::url_encode", {}, ret), status::kBadArgument);
}

TEST(BuiltinsHostSlots, AnswerUnboundUntilBound) {
  Value ret;
  for (std::size_t i = kCoreNativeCount; i < kNativeCount; ++i) {
    EXPECT_EQ(call_native(kBuiltins[i].name, {I(1)}, ret), status::kUnboundHost) << kBuiltins[i].name;
    EXPECT_TRUE(strict_equal(ret, I(0)));
  }
  Vm vm;
  // It captures nothing, so it can convert to a plain function pointer; state reaches a host
  // function through the last parameter instead.
  auto bound = [](std::uint8_t, Value*, Value*, void*) -> Status { return 0; };
  vm.bind_host(18, bound, &vm);
  // The address of `vm` serves as a marker: it must appear in the entry for slot 18 and in no
  // other.
  for (const NativeEntry& e : vm.natives()) {
    const bool is_slot_18 = e.hash == name_hash("schedule::get_next_activation_ts");
    EXPECT_EQ(e.user == &vm, is_slot_18);
  }
}

}  // namespace
}  // namespace halang::core

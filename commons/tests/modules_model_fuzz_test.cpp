// Damaged WebSocket messages against the message reader: nothing may crash or hang, a failure
// always says where reading stopped, and a payload read after its kind reads as one read before.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commons/modules/model.hpp"
#include "testing/rng.hpp"

namespace {

using commons::modules::model::read_ws_message;

using halvane::testing::Rng;

// A kind tag and the bare payload that goes with it, without an envelope, because the test puts
// the same payload both after and before its tag. Object and array forms are mixed, and some
// values are null or left out.
const std::vector<std::pair<std::string, std::string>> kSeeds = {
    {"h", R"({"i":"m1","n":"Hall","ra":[{"i":3,"n":"Pump"}],"up":5,"ls":6,"t":2,"fw":1,"fwt":2,"hw":3,"pd":4,)"
          R"("r":[{"i":7,"v":-5},{"i":8}],"c":[{"k":1,"v":10}]})"},
    {"h", R"(["m1",null,null,1,2,7,3,4,5,6,[[9,null]],[[2,3]]])"},
    {"e", R"({"t":60,"k":{"s":1,"g":2,"c":7},"c":3,"m":"12","d":[{"n":4,"v":"-42"}]})"},
    {"e", R"([60,[2,5,9],1,"7"])"},
    {"r", R"({"i":"m1","up":9,"ls":10,"t":3,"r":[{"i":7,"v":0},{"i":8,"v":null}]})"},
    {"c", R"(["m2",1,2,20,[[1,2],{"k":3}]])"},
    {"a", R"({"m":"m1","i":3,"n":"Pump"})"},
};

// 4294967296 is one above the largest 32-bit unsigned value, and the pieces with t and v can make
// duplicate or early envelope members. Byte ff never occurs in UTF-8, and c3 is a lead byte that
// needs a continuation byte after it.
const char* const kInserts[] = {"{",    "}",    "[", "]", ",",   ":",          "\"",           "\\",
                                "null", "true", "-", "0", "1e9", "4294967296", "\"t\":\"h\",", "\"v\":1,",
                                "\xff", "\xc3", " ", "\n"};

std::string mutate(Rng& rng, std::string s) {
  const std::size_t edits = 1 + rng.below(4);
  // An edit may empty the string, and then there is no position left to pick, so the loop ends
  // early.
  for (std::size_t k = 0; k < edits && !s.empty(); ++k) {
    const std::size_t at = rng.below(s.size());
    switch (rng.below(5)) {
      case 0:
        s.erase(at, 1 + rng.below(3));
        break;
      case 1:
        s.insert(at, kInserts[rng.below(std::size(kInserts))]);
        break;
      case 2:
        s[at] = static_cast<char>(rng.below(256));
        break;
      case 3:
        s.resize(at);
        break;
      default: {  // repeat a piece
        // The position lies inside the string, so at least one character remains to copy. With
        // "abcd", position 1 and length 2 the result is "abcbcd".
        const std::size_t len = 1 + rng.below(std::min<std::size_t>(12, s.size() - at));
        s.insert(at, s.substr(at, len));
      }
    }
  }
  return s;
}

TEST(WsMessageFuzz, DamagedMessagesFailCleanlyAndHeldPayloadsReadAsDirectOnes) {
  Rng rng(0x5eed1234abcdULL);
  std::size_t read = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    const auto& [kind, seed] = kSeeds[rng.below(kSeeds.size())];
    const std::string payload = mutate(rng, seed);
    const std::string first = R"({"t":")" + kind + R"(","v":)" + payload + "}";
    const std::string held = R"({"v":)" + payload + R"(,"t":")" + kind + R"("})";
    auto a = read_ws_message(first);
    auto b = read_ws_message(held);
    // The error printed is that of whichever reading failed, since a message that was read has
    // none to show.
    ASSERT_EQ(a.ok(), b.ok()) << first << "\n" << (a.ok() ? b.error() : a.error());
    if (a.ok()) {
      EXPECT_EQ(a.value(), b.value()) << first;
      ++read;
    } else {
      // The two texts are not compared with each other, as the same payload stands at different
      // columns in the two layouts.
      EXPECT_NE(a.error().find(" at line "), std::string::npos) << first << ": " << a.error();
      EXPECT_NE(b.error().find(" at line "), std::string::npos) << held << ": " << b.error();
      ++refused;
    }
    // The whole message damaged, envelope included.
    auto c = read_ws_message(mutate(rng, first));
    if (!c.ok()) {
      EXPECT_NE(c.error().find(" at line "), std::string::npos) << c.error();
    }
  }
  // Both outcomes must have been exercised.
  EXPECT_GT(read, 100u);
  EXPECT_GT(refused, 100u);
}

}  // namespace

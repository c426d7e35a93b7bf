#include "commons/rfc3339.hpp"

#include <gtest/gtest.h>

namespace {

using commons::rfc3339::format;
using commons::rfc3339::from_parts;
using commons::rfc3339::parse;
using commons::rfc3339::UtcTime;

UtcTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, std::uint32_t ns = 0) {
  return from_parts(y, mo, d, h, mi, s, ns).value();
}

TEST(Rfc3339, AcceptedFormsReadAsTheSameUtcInstant) {
  struct Case {
    const char* text;
    UtcTime want;
  };
  const Case cases[] = {
      {"2024-05-01T10:00:00+02:00", at(2024, 5, 1, 8, 0, 0)},
      {"2024-05-01 10:00:00+02:00", at(2024, 5, 1, 8, 0, 0)},
      {"2024-05-01t10:00:00+0200", at(2024, 5, 1, 8, 0, 0)},
      {"2024-05-01 12:00:00z", at(2024, 5, 1, 12, 0, 0)},
      {"2024-05-01T12:00:00 UtC", at(2024, 5, 1, 12, 0, 0)},
      {"2024-05-01T12:00:00 Z  \n", at(2024, 5, 1, 12, 0, 0)},
      {"2024-05-01T06:30:00-05:30", at(2024, 5, 1, 12, 0, 0)},
      {"2024-05-01T06:30:00\xE2\x88\x92"
       "05:30",
       at(2024, 5, 1, 12, 0, 0)},
      {"2024-05-01T00:30:00+01:00", at(2024, 4, 30, 23, 30, 0)},
      {"2024-05-01T08:00:00.1234567891Z", at(2024, 5, 1, 8, 0, 0, 123456789)},
      {"2024-05-01T08:00:00.5Z", at(2024, 5, 1, 8, 0, 0, 500000000)},
      {"1970-01-01T00:00:00Z", UtcTime::epoch()},
      {"1969-12-31T23:59:59.999999999Z", UtcTime{-1, 999999999}},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
      {"0000-01-01T00:00:00Z", at(0, 1, 1, 0, 0, 0)},
      {"9999-12-31T23:59:59Z", at(9999, 12, 31, 23, 59, 59)},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r.value(), c.want) << c.text;
  }
}

TEST(Rfc3339, RejectedFormsGiveTheReadersText) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T10:00:00", "premature end of input"},
      {"2024-05-01T10:00:00.", "premature end of input"},
      {"2024-05-01T10:00:00+02", "premature end of input"},
      {"2024-05-01T10:00:00UT", "premature end of input"},
      {"2024-13-01T10:00:00Z", "input is out of range"},
      {"2024-00-01T10:00:00Z", "input is out of range"},
      {"2024-05-32T10:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T10:60:00Z", "input is out of range"},
      {"2024-05-01T10:00:60Z", "input is out of range"},
      {"2024-05-01T10:00:00+24:00", "input is out of range"},
      {"0000-01-01T00:00:00+00:01", "input is out of range"},
      {"2023-02-29T10:00:00Z", "no possible date and time matching input"},
      {"2024-04-31T10:00:00Z", "no possible date and time matching input"},
      {"2024-05-01T10:00:00Zx", "trailing input"},
      {"2024-05-01T10:00:00Z 1", "trailing input"},
      {"2024-5-01T10:00:00Z", "input contains invalid characters"},
      {"2024/05/01T10:00:00Z", "input contains invalid characters"},
      {"2024-05-01X10:00:00Z", "input contains invalid characters"},
      {"2024-05-01T10:00:00.xZ", "input contains invalid characters"},
      {"2024-05-01T10:00:00GMT", "input contains invalid characters"},
      {"2024-05-01T10:00:00UTX", "input contains invalid characters"},
      {" 2024-05-01T10:00:00Z", "input contains invalid characters"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Rfc3339, WritesTheFewestFractionDigitsThatHoldTheValue) {
  EXPECT_EQ(format(UtcTime::epoch()), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format(at(2024, 5, 1, 10, 20, 30, 123456700)), "2024-05-01T10:20:30.123456700Z");
  EXPECT_EQ(format(at(2024, 5, 1, 10, 20, 30, 120000000)), "2024-05-01T10:20:30.120Z");
  EXPECT_EQ(format(at(2024, 5, 1, 10, 20, 30, 123456000)), "2024-05-01T10:20:30.123456Z");
  EXPECT_EQ(format(at(2024, 5, 1, 10, 20, 30, 1)), "2024-05-01T10:20:30.000000001Z");
  EXPECT_EQ(format(UtcTime{-1, 999999999}), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(format(at(0, 1, 1, 0, 0, 0)), "0000-01-01T00:00:00Z");
  EXPECT_EQ(format(at(9999, 12, 31, 23, 59, 59)), "9999-12-31T23:59:59Z");
}

TEST(Rfc3339, WrittenTextReadsBackEqual) {
  const UtcTime times[] = {UtcTime::epoch(), at(2024, 2, 29, 23, 59, 59, 999999999), at(1900, 3, 1, 0, 0, 0, 1000),
                           UtcTime::now()};
  for (const auto& t : times) {
    auto r = parse(format(t));
    ASSERT_TRUE(r.ok()) << format(t);
    EXPECT_EQ(r.value(), t) << format(t);
  }
}

}  // namespace

/*
 * Reads and writes typed records through two drivers, one working on an already parsed value and
 * one directly on the text. Shared tables run each input through both, because they agree on most
 * messages but differ on positions, repeated fields and surplus elements. Further tests cover
 * content held back and read later, defaults, enums, byte input and small helpers. The writing
 * side is checked for omitted fields and for round trips, and the debug form for masking secrets.
 * The record types come from the jt fixtures.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_fixtures.hpp"

namespace json = commons::json;

namespace {

// What each driver makes of a text: "OK", or the error text. The value driver reads the text
// parsed as command arguments are.
template <class T>
std::string by_value(std::string_view text, bool buffered = false) {
  // A syntax error stops the value driver before any record is read. The PARSE prefix tells such a
  // failure from one raised while filling the record.
  auto v = json::parse_value(text);
  if (!v.ok()) return "PARSE " + v.error();
  T out{};
  json::ValueCtx ctx;
  // Selects the rules for held-back content, which word surplus elements differently and accept an
  // empty map as a unit value.
  ctx.buffered = buffered;
  return json::read(*v, out, ctx) ? "OK" : ctx.error;
}

template <class T>
std::string by_text(std::string_view text) {
  // Parsing and filling happen in one pass here, so syntax errors and record errors come from the
  // same place and both carry a position.
  auto r = json::from_text<T>(text);
  return r.ok() ? "OK" : r.error();
}

// An input with the outcome expected of each driver. The two texts are kept apart because the
// value driver has no positions to report and sometimes fails for another reason.
struct Case {
  std::string text;
  std::string value;  // the value driver's text
  std::string text_driver;
};

// Runs each case through both drivers. The value driver is used unbuffered here; the buffered
// variants are checked one by one in the tests.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(by_value<T>(c.text), c.value) << c.text;
    EXPECT_EQ(by_text<T>(c.text), c.text_driver) << c.text;
  }
}

// Fields are handled in the order of the text, so with both groups and lang wrong the first one
// written is reported. A wrong scalar is placed at its last byte, a wrong container at its opening
// bracket. A repeated lang passes the value driver, since parsing has already folded it into one
// member, but the text driver rejects it at column 31, the end of the second key. Unknown keys are
// passed over, even when repeated.
TEST(JsonRecordRead, RecordFormsAndMissingFields) {
  check<jt::Dict>({
      {"5", "invalid type: integer `5`, expected struct EventsDictionary",
       "invalid type: integer `5`, expected struct EventsDictionary at line 1 column 1"},
      {"\"x\\n\"", "invalid type: string \"x\\n\", expected struct EventsDictionary",
       "invalid type: string \"x\\n\", expected struct EventsDictionary at line 1 column 5"},
      {"null", "invalid type: null, expected struct EventsDictionary",
       "invalid type: null, expected struct EventsDictionary at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct EventsDictionary",
       "invalid type: boolean `true`, expected struct EventsDictionary at line 1 column 4"},
      {"1.5", "invalid type: floating point `1.5`, expected struct EventsDictionary",
       "invalid type: floating point `1.5`, expected struct EventsDictionary at line 1 column 3"},
      {"{}", "missing field `lang`", "missing field `lang` at line 1 column 2"},
      {"{\"groups\": []}", "missing field `lang`", "missing field `lang` at line 1 column 14"},
      {"{\"Lang\": \"pl\", \"groups\": []}", "missing field `lang`", "missing field `lang` at line 1 column 28"},
      {"{\"groups\": 5, \"lang\": 3}", "invalid type: integer `5`, expected a sequence",
       "invalid type: integer `5`, expected a sequence at line 1 column 12"},
      {"{\"lang\": \"pl\", \"groups\": {}}", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence at line 1 column 26"},
      {"{\"x\": {\"a\": [1, \"b\"]}, \"lang\": \"pl\", \"groups\": [], \"x\": 1}", "OK", "OK"},
      {"{\"lang\":\"pl\",\"groups\":[],\"lang\":\"en\"}", "OK", "duplicate field `lang` at line 1 column 31"},
      {"[]", "invalid length 0, expected struct EventsDictionary with 2 elements",
       "invalid length 0, expected struct EventsDictionary with 2 elements at line 1 column 2"},
      {"[\"pl\", [[\"k\", 1, \"t\"]]]", "OK", "OK"},
      {"{\"lang\":\"pl\",\"groups\":[{\"key\":\"k\",\"code\":1}]}", "missing field `text`",
       "missing field `text` at line 1 column 43"},
  });
}

// A record may also be given as an array in field order. In the nine-field record, ["a"] fails
// with length 5: the four fields after id have defaults, but the optional note at index 5 must be
// present. With six elements the next two are filled by defaults and the optional field at index 8
// is the one missing, hence length 8.
TEST(JsonRecordRead, ArrayForm) {
  check<jt::DataDesc>({
      {"[\"k\", 1]", "invalid length 2, expected struct EventDataDescriptor with 3 elements",
       "invalid length 2, expected struct EventDataDescriptor with 3 elements at line 1 column 8"},
      {"[\"k\", 1, \"t\", 4]", "invalid length 4, expected fewer elements in array",
       "trailing characters at line 1 column 15"},
      {"[\"k\", 1, \"t\" ,]", "PARSE trailing comma at line 1 column 15", "trailing comma at line 1 column 15"},
      {"[\"k\", 1, \"t\" 4]", "PARSE expected `,` or `]` at line 1 column 14",
       "expected `,` or `]` at line 1 column 14"},
      {"[\"k\", 1, \"t\"", "PARSE EOF while parsing a list at line 1 column 12",
       "EOF while parsing a list at line 1 column 12"},
  });
  // The same four elements as in the table, but held-back content is measured against the exact
  // count of three.
  EXPECT_EQ(by_value<jt::DataDesc>("[\"k\", 1, \"t\", 4]", true), "invalid length 4, expected 3 elements in sequence");
  // A record with one field says "1 element", without the plural s.
  check<jt::One>({
      {"[]", "invalid length 0, expected struct One with 1 element",
       "invalid length 0, expected struct One with 1 element at line 1 column 2"},
      {"[70000]", "invalid value: integer `70000`, expected u16",
       "invalid value: integer `70000`, expected u16 at line 1 column 6"},
  });
  check<jt::Flat>({
      {"[\"a\"]", "invalid type: sequence, expected struct Flat",
       "invalid type: sequence, expected struct Flat at line 1 column 1"},
  });
  // Defaulted fields may be left off the end; an optional one must be there.
  check<jt::Wide>({
      {"[\"a\"]", "invalid length 5, expected struct Wide with 9 elements",
       "invalid length 5, expected struct Wide with 9 elements at line 1 column 5"},
      {"[\"a\", 1, 2, 0.5, true, null]", "invalid length 8, expected struct Wide with 9 elements",
       "invalid length 8, expected struct Wide with 9 elements at line 1 column 28"},
      {"[\"a\", 1, 2, 0.5, true, null, [\"x\"], {}, null]", "OK", "OK"},
  });
  // A full array, with values in the optional places. The empty list replaces the default tags
  // instead of adding to them.
  auto w = json::from_text<jt::Wide>("[\"a\", 1, 2, 0.5, true, \"n\", [], {\"k\": \"v\"}, \"ON_OFF\"]");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->note, "n");
  EXPECT_TRUE(w->tags.empty());
  EXPECT_EQ(w->config.at("k"), "v");
  EXPECT_EQ(w->subtype, jt::Subtype::OnOff);
}

TEST(JsonRecordRead, FieldTypes) {
  // {"key":"k","code":<X>,"text":"t"}: the value stands from column 19.
  auto code = [](std::string x) { return "{\"key\":\"k\",\"code\":" + x + ",\"text\":\"t\"}"; };
  // Adds the position that the text driver appends to the same message. For "-1" the value covers
  // columns 19 and 20, and the error stands at 20, its last byte.
  auto at = [](std::string m, int col) { return m + " at line 1 column " + std::to_string(col); };
  // One more than the largest u32. A number of the right kind but out of range is an "invalid
  // value", while a wrong kind is an "invalid type".
  const std::string e4g = "invalid value: integer `4294967296`, expected u32";
  const std::string neg = "invalid value: integer `-1`, expected u32";
  // Integer fields take no float, even a whole one. The same goes for 1e3, which is quoted as
  // 1000.0 because messages show the number as read, not as typed.
  const std::string flt = "invalid type: floating point `7.0`, expected u32";
  const std::string str = "invalid type: string \"7\", expected u32";
  const std::string exp = "invalid type: floating point `1000.0`, expected u32";
  const std::string nul = "invalid type: null, expected u32";
  const std::string seq = "invalid type: sequence, expected u32";
  check<jt::DataDesc>({
      {code("4294967295"), "OK", "OK"},
      {code("4294967296"), e4g, at(e4g, 28)},
      {code("-1"), neg, at(neg, 20)},
      {code("7.0"), flt, at(flt, 21)},
      {code("\"7\""), str, at(str, 21)},
      {code("1e3"), exp, at(exp, 21)},
      {code("null"), nul, at(nul, 22)},
      {code("[1]"), seq, at(seq, 19)},
      {"{\"key\":null,\"code\":1,\"text\":\"t\"}", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 11"},
      {"{\"key\":\"\",\"code\":0,\"text\":\" \"}", "OK", "OK"},
  });
  // The limits are tried one step outside: 256 for u8 and -2147483649 for i32, with -2147483648
  // still accepted. A float field does take an integer, as ratio with 3 shows. Null is accepted
  // only by the optional fields; a default stands in for an absent key, not for a null.
  check<jt::Wide>({
      {"{\"id\":\"a\",\"small\":256}", "invalid value: integer `256`, expected u8",
       "invalid value: integer `256`, expected u8 at line 1 column 21"},
      {"{\"id\":\"a\",\"posX\":-2147483649}", "invalid value: integer `-2147483649`, expected i32",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 28"},
      {"{\"id\":\"a\",\"posX\":-2147483648,\"ratio\":3}", "OK", "OK"},
      {"{\"id\":\"a\",\"ratio\":\"1\"}", "invalid type: string \"1\", expected f64",
       "invalid type: string \"1\", expected f64 at line 1 column 21"},
      {"{\"id\":\"a\",\"on\":1}", "invalid type: integer `1`, expected a boolean",
       "invalid type: integer `1`, expected a boolean at line 1 column 16"},
      {"{\"id\":\"a\",\"tags\":null}", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 21"},
      {"{\"id\":\"a\",\"tags\":[\"x\",2]}", "invalid type: integer `2`, expected a string",
       "invalid type: integer `2`, expected a string at line 1 column 23"},
      {"{\"id\":\"a\",\"config\":[]}", "invalid type: sequence, expected a map",
       "invalid type: sequence, expected a map at line 1 column 20"},
      {"{\"id\":\"a\",\"config\":{\"k\":1}}", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 25"},
      {"{\"id\":\"a\",\"note\":null,\"subtype\":null}", "OK", "OK"},
      {"{\"id\":\"a\",\"small\":null}", "invalid type: null, expected u8",
       "invalid type: null, expected u8 at line 1 column 22"},
  });
}

TEST(JsonRecordRead, DefaultsAndOptionals) {
  auto w = json::from_text<jt::Wide>("{\"id\":\"a\"}");
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->tags, std::vector<std::string>{"t0"});  // what Wide{} holds
  EXPECT_FALSE(w->note.has_value());
  // A default can also be supplied during reading: a freshly built Cfg has an empty made, as the
  // debug test shows, yet reading without that key gives "now".
  auto c = json::from_value<jt::Cfg>(*json::parse_value("{\"name\":\"n\"}"));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->made, "now");
  // Inside a map a repeated key is no error, unlike a repeated record field. The last value wins
  // and the first place is kept, so b comes first with 3, and two entries remain.
  auto given = json::from_text<jt::Cfg>("{\"name\":\"n\",\"made\":\"then\",\"values\":{\"b\":2,\"a\":1,\"b\":3}}");
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->made, "then");
  ASSERT_EQ(given->values.size(), 2u);
  EXPECT_EQ(given->values.begin()->first, "b");
  EXPECT_EQ(given->values.begin()->second, 3);
}

// A variant is written as its name or as a map from that name to null. The value driver counts the
// keys of the map, while the text driver expects the closing brace right after the null and so
// stops at the comma in column 17. For other kinds of input the text driver gives only the general
// "expected value" at the first byte.
TEST(JsonEnumRead, BothDrivers) {
  check<jt::Subtype>({
      {"\"CLIMATE\"", "OK", "OK"},
      {"{\"CLIMATE\": null}", "OK", "OK"},
      {"{\"CLIMATE\": 1}", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit at line 1 column 13"},
      {"{\"CLIMATE\": null, \"ON_OFF\": null}", "invalid value: map, expected map with a single key",
       "expected value at line 1 column 17"},
      {"{}", "invalid value: map, expected map with a single key", "expected value at line 1 column 2"},
      {"{\"CLIMATE\": {}}", "invalid type: map, expected unit", "invalid type: map, expected unit at line 1 column 13"},
      {"{\"CLIMATE\" null}", "PARSE expected `:` at line 1 column 12", "expected `:` at line 1 column 12"},
      {"{\"CLIMATE\": nul", "PARSE EOF while parsing a value at line 1 column 15",
       "EOF while parsing a value at line 1 column 15"},
      {"{\"CLIMATE\": nulx}", "PARSE expected ident at line 1 column 16", "expected ident at line 1 column 16"},
      {"{\"CLIMATE\": null", "PARSE EOF while parsing an object at line 1 column 16",
       "EOF while parsing an object at line 1 column 16"},
      {"3", "invalid type: integer `3`, expected string or map", "expected value at line 1 column 1"},
      {"[\"CLIMATE\"]", "invalid type: sequence, expected string or map", "expected value at line 1 column 1"},
      {"null", "invalid type: null, expected string or map", "expected value at line 1 column 1"},
      {"\"climate\"", "unknown variant `climate`, expected `CLIMATE` or `ON_OFF`",
       "unknown variant `climate`, expected `CLIMATE` or `ON_OFF` at line 1 column 9"},
      {"{\"HEAT\": null}", "unknown variant `HEAT`, expected `CLIMATE` or `ON_OFF`",
       "unknown variant `HEAT`, expected `CLIMATE` or `ON_OFF` at line 1 column 7"},
  });
  // The wording follows the number of variants: a single one is named alone, two are joined by
  // "or", and longer lists begin with "one of".
  EXPECT_EQ(
      by_text<jt::Rule>("\"x\""),
      "unknown variant `x`, expected one of `gte`, `lte`, `gt`, `lt`, `eq`, `neq`, `required` at line 1 column 3");
  EXPECT_EQ(by_value<jt::Single>("\"x\""), "unknown variant `x`, expected `only`");
  // Held-back content also takes {} for the unit value.
  EXPECT_EQ(by_value<jt::Subtype>("{\"ON_OFF\": {}}", true), "OK");
  // Only an empty map counts as the unit value; one with a member is still a wrong type.
  EXPECT_EQ(by_value<jt::Subtype>("{\"ON_OFF\": {\"a\":1}}", true), "invalid type: map, expected unit");
}

// A payload held back until its tag is known reads as it would have been read at once.
TEST(JsonRecordRead, HeldContentReadsLaterWithItsOwnPositions) {
  // Reads an object whose payload stands under "v" and may come before the other keys. The first
  // pass only marks where the payload begins and skips it; the record is read from that mark once
  // the whole object has been walked.
  auto envelope = [](std::string_view text) -> std::string {
    json::Reader r(text);
    if (!r.begin_object()) return r.error();
    std::string_view key;
    json::Reader::Mark payload;
    for (;;) {
      // A negative result is an error, zero the end of the object, and a positive one means that
      // key has been filled in.
      const int k = r.next_key(key);
      if (k < 0) return r.error();
      if (k == 0) break;
      if (key == "v") {
        // The mark must be taken before the skip, as it records the place where the payload
        // begins. Skipping still checks the syntax, so a malformed payload fails here and not in
        // the later read.
        payload = r.mark();
        if (!r.skip_value()) return r.error();
      } else if (!r.skip_value()) {
        return r.error();
      }
    }
    // A second reader starts at the mark, while the first one stays behind the closing brace and
    // can still check the rest of the text with finish.
    json::Reader held = r.resume(payload);
    jt::DataDesc d;
    if (!json::read(held, d)) {
      // The failure was recorded in the second reader, so it is handed to the first, from which
      // the caller takes its error.
      r.adopt_error(held);
      return r.error();
    }
    return r.finish() ? "OK " + d.key : r.error();
  };
  EXPECT_EQ(envelope("{\"v\": [\"k\", 1, \"t\"], \"t\": \"x\"}"), "OK k");
  // Held content is counted to its end, so all five elements are reported, at the closing bracket
  // in column 25. Read at once, the same kind of array stops at its fourth element with "trailing
  // characters".
  EXPECT_EQ(envelope("{\"v\": [\"k\", 1, \"t\", 4, 5], \"t\": \"x\"}"),
            "invalid length 5, expected 3 elements in sequence at line 1 column 25");
  EXPECT_EQ(envelope("{\"t\": 1,\n \"v\": {\"key\": \"a\", \"key\": \"b\"}}"),
            "duplicate field `key` at line 2 column 24");
  EXPECT_EQ(envelope("{\"v\": {\"key\": \"a\", \"code\": -3, \"text\": \"\"}}"),
            "invalid value: integer `-3`, expected u32 at line 1 column 29");
}

// Invalid UTF-8 is an error on reading and is not replaced as it is on writing. In the second text
// the lone 0xc3 stands at column 8, but the error is at column 9, where a continuation byte was
// due and the closing quote came.
TEST(JsonRecordRead, BytesAreCheckedForUtf8) {
  const std::string text = "{\"lang\":\"p\xffl\",\"groups\":[]}";
  auto r = json::from_bytes<jt::Dict>(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid unicode code point at line 1 column 11");
  // Also in a value that is passed over.
  EXPECT_EQ(by_text<jt::Dict>("{\"x\":[\"\xc3\"],\"lang\":\"p\",\"groups\":[]}"),
            "invalid unicode code point at line 1 column 9");
}

TEST(JsonRecordWrite, CompactInDeclarationOrderWithOmissions) {
  jt::Wide w;
  w.id = "a";
  // Empty note, config and subtype are left out, while zeros, false and the default tags are
  // written. The key is posX, although the debug form names the same field pos_x.
  EXPECT_EQ(json::to_json(w), "{\"id\":\"a\",\"small\":0,\"posX\":0,\"ratio\":0.0,\"on\":false,\"tags\":[\"t0\"]}");
  w.note = "x\ny";
  w.ratio = 1e21;
  // This map is sorted by key, so b and a set in this order come out as a, then b.
  w.config = {{"b", "2"}, {"a", "1"}};
  w.subtype = jt::Subtype::OnOff;
  const std::string full =
      "{\"id\":\"a\",\"small\":0,\"posX\":0,\"ratio\":1e21,\"on\":false,\"note\":\"x\\ny\",\"tags\":[\"t0\"],"
      "\"config\":{\"a\":\"1\",\"b\":\"2\"},\"subtype\":\"ON_OFF\"}";
  EXPECT_EQ(json::to_json(w), full);
  // The detour through a parsed value must give the very same text, so the two ways of writing
  // can't drift apart.
  EXPECT_EQ(json::write_value(json::to_value(w)), full);
  auto back = json::from_text<jt::Wide>(full);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, w);
  auto back2 = json::from_value<jt::Wide>(json::to_value(w));
  ASSERT_TRUE(back2.ok());
  EXPECT_EQ(*back2, w);

  // Here leaving out does not apply to access_token: it is unset, yet written as null. The values
  // map keeps the order of insertion, z before a, unlike the sorted config map above.
  jt::Cfg c;
  c.name = "n";
  c.made = "m";
  c.values.insert_or_assign("z", -1);
  c.values.insert_or_assign("a", 2);
  c.refresh_token = "r\"\\";
  const std::string cfg =
      "{\"name\":\"n\",\"made\":\"m\",\"values\":{\"z\":-1,\"a\":2},\"access_token\":null,\"refresh_token\":"
      "\"r\\\"\\\\\"}";
  EXPECT_EQ(json::to_json(c), cfg);
  EXPECT_EQ(json::write_value(json::to_value(c)), cfg);
}

// Such a record does not survive a round trip: NaN is written as null, and a plain float field
// refuses null when read.
TEST(JsonRecordWrite, NonFiniteFloatIsWrittenAsNull) {
  jt::Wide w;
  w.id = "a";
  w.ratio = std::numeric_limits<double>::quiet_NaN();
  const std::string s = json::to_json(w);
  EXPECT_NE(s.find("\"ratio\":null"), std::string::npos);
  EXPECT_EQ(by_text<jt::Wide>(s), "invalid type: null, expected f64 at line 1 column 41");
}

TEST(JsonRecordRead, ErrorsNeverQuoteASecretNorWhatStandsForARecordHoldingOne) {
  // A stored list whose element is a bare token, a secret of the wrong kind, and a record holding
  // secrets given as a number: the texts name the kind found, never the value.
  check<std::vector<jt::Cfg>>({
      {R"(["tok-123"])", "invalid type: a string, expected struct Cfg",
       "invalid type: a string, expected struct Cfg at line 1 column 10"},
      {R"([4711])", "invalid type: an integer, expected struct Cfg",
       "invalid type: an integer, expected struct Cfg at line 1 column 5"},
  });
  // The fifth array element fills refresh_token, so a 2.5 there is reported only by its kind, just
  // like the named form. Secrecy belongs to the field and not to the whole record: the name field
  // of the same record still has its 5 quoted.
  check<jt::Cfg>({
      {R"({"name":"n","access_token":4711})", "invalid type: an integer, expected a string",
       "invalid type: an integer, expected a string at line 1 column 31"},
      {R"({"name":"n","refresh_token":true})", "invalid type: a boolean, expected a string",
       "invalid type: a boolean, expected a string at line 1 column 32"},
      {R"(["n","m",{},"tok-123",2.5])", "invalid type: a floating point number, expected a string",
       "invalid type: a floating point number, expected a string at line 1 column 25"},
      // Fields that are not secret are still quoted.
      {R"({"name":5})", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 9"},
  });
}

// The debug form uses the names from the code, such as pos_x and OnOff, where JSON has posX and
// ON_OFF. Fields that JSON would omit are shown as well, as None.
TEST(JsonDebugText, RecordsEnumsOptionalsAndSecrets) {
  jt::Wide w;
  w.id = "a\"";
  w.ratio = 2.5;
  w.subtype = jt::Subtype::OnOff;
  w.config = {{"k", "v"}};
  EXPECT_EQ(json::debug_text(w),
            "Wide { id: \"a\\\"\", small: 0, pos_x: 0, ratio: 2.5, on: false, note: None, tags: [\"t0\"], "
            "config: {\"k\": \"v\"}, subtype: Some(OnOff) }");
  // An unset optional secret shows as None, so the text still tells whether one is present. A set
  // one is replaced by three asterisks of fixed length, which do not reveal how long it was.
  jt::Cfg c;
  c.name = "n";
  c.refresh_token = "secret-refresh";
  EXPECT_EQ(json::debug_text(c),
            "Cfg { name: \"n\", made: \"\", values: {}, access_token: None, refresh_token: \"***\" }");
  c.access_token = "secret-access";
  const std::string d = json::debug_text(c);
  // Both secrets contain the word "secret", so one search covers the two of them.
  EXPECT_EQ(d.find("secret"), std::string::npos);
  EXPECT_NE(d.find("access_token: Some(\"***\")"), std::string::npos);

  std::string out;
  // The same layout can be built by hand. The masked call takes only a name, so the value never
  // reaches the output.
  json::DebugStruct(out, "Session").field("hub", std::string("h1")).masked("token").field("n", 7).finish();
  EXPECT_EQ(out, "Session { hub: \"h1\", token: \"***\", n: 7 }");
}

// Reads a list of strings from wherever the reader stands and does not look at what follows it.
TEST(JsonHelpers, TextListAtTheReadersPlace) {
  auto list = [](std::string_view text) -> std::string {
    json::Reader r(text);
    std::vector<std::string> out;
    if (!json::read_text_list(r, out)) return r.error();
    std::string s;
    // The angle brackets make empty and repeated items visible: "a", "" and "a" give <a><><a>, so
    // nothing is dropped or merged.
    for (auto& x : out) s += "<" + x + ">";
    return s;
  };
  EXPECT_EQ(list(" []"), "");
  EXPECT_EQ(list("[\"a\", \"\", \"a\"]"), "<a><><a>");
  EXPECT_EQ(list("[\"\\u0069\"]"), "<i>");
  EXPECT_EQ(list("   "), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(list("null"), "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_EQ(list("{}"), "invalid type: map, expected a sequence at line 1 column 1");
  EXPECT_EQ(list("[1]"), "invalid type: integer `1`, expected a string at line 1 column 2");
  // A comma before the closing bracket is named as such, while a comma with no item before it, as
  // in "[,", is an "expected value" error.
  EXPECT_EQ(list("[\"a\",]"), "trailing comma at line 1 column 6");
  EXPECT_EQ(list("[\"a\" \"b\"]"), "expected `,` or `]` at line 1 column 6");
  EXPECT_EQ(list("[,"), "expected value at line 1 column 2");
  EXPECT_EQ(list("["), "EOF while parsing a list at line 1 column 1");
  EXPECT_EQ(list("[\"a\""), "EOF while parsing a list at line 1 column 4");
  EXPECT_EQ(list("[\"a\","), "EOF while parsing a value at line 1 column 5");
}

TEST(JsonHelpers, MatchKeyComparesBytes) {
  // Seven keys, so the indexes run from 0 to 6, and a result of 7, the length of the list, means
  // no match.
  const std::initializer_list<std::string_view> token = {"iss", "iat", "exp", "sub", "user", "allow", "deny"};
  EXPECT_EQ(json::match_key("iss", token), 0u);
  EXPECT_EQ(json::match_key("deny", token), 6u);
  // Matching is exact: neither a difference in case nor a trailing space is forgiven.
  EXPECT_EQ(json::match_key("ISS", token), 7u);
  EXPECT_EQ(json::match_key("iss ", token), 7u);
  // The escape stands for the letter i. The reader decodes keys before handing them out, so an
  // escaped spelling matches like the plain one.
  json::Reader r("{\"\\u0069ss\":1}");
  std::string_view key;
  ASSERT_TRUE(r.begin_object());
  ASSERT_EQ(r.next_key(key), 1);
  EXPECT_EQ(json::match_key(key, token), 0u);
}

}  // namespace

/*
 * Turns a body of bytes into UTF-8 text. The decode function picks the encoding: a byte order mark
 * decides first, then the charset parameter of the content type, then UTF-8 as the default. A
 * charset label is looked up in one constant table, which gives the canonical name and the name
 * iconv uses. A few encodings are decoded by hand, and the rest go through iconv in chunks.
 * Malformed input doesn't stop a conversion: it leaves a replacement character, and decoding goes
 * on where it can.
 */
#include "commons/hlvm/ext/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include "base/utf8.hpp"

namespace commons::hlvm::ext::charset {

namespace {

// An encoding: its canonical name, the name iconv knows it by (empty for those decoded here),
// and its labels.
struct Encoding {
  // Also a key in the code below: decode and decode_with compare it with literals, and
  // decode_iconv tests it for "UTF-16" and "windows-1252". Renaming a row means changing those
  // places too.
  std::string_view name;
  // Differs from the canonical name where iconv has the wanted variant under another one, as CP932
  // for Shift_JIS or CP949 for EUC-KR.
  const char* iconv_name;
  // Written in lower case, since find lowers only the text it looks up. The list does not own its
  // strings' array: that array lives as long as the table only because the braces initialize this
  // member in place. A row built by a helper function would be left dangling.
  std::initializer_list<std::string_view> labels;
};

const std::array<Encoding, 40>& encodings() {
  // The size must match the rows. A smaller number of rows would still compile and leave blank
  // entries at the end, which no label finds.
  static const std::array<Encoding, 40> table{{
      {"UTF-8", "", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2",
       "ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
        "latin2"}},
      {"ISO-8859-3",
       "ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
        "latin3"}},
      {"ISO-8859-4",
       "ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
        "latin4"}},
      {"ISO-8859-5",
       "ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
        "iso_8859-5:1988"}},
      {"ISO-8859-6",
       "ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
        "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7",
       "ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
        "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8",
       "ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
        "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10",
       "ISO-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", "ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", "ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", "MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", "WINDOWS-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", "WINDOWS-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "WINDOWS-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252",
       "WINDOWS-1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
        "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", "WINDOWS-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254",
       "WINDOWS-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989",
        "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "WINDOWS-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "WINDOWS-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "WINDOWS-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "WINDOWS-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK",
       "GBK",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", "GB18030", {"gb18030"}},
      {"Big5", "BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS",
       "CP932",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR",
       "CP949",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
        "ksc_5601", "windows-949"}},
      {"replacement",
       "",
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"UTF-16BE", "UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE",
       "UTF-16LE",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", "", {"x-user-defined"}},
  }};
  return table;
}

// Finds the row by label, ignoring surrounding white space and ASCII case, so " Latin1 " finds
// windows-1252. Gives null for a blank or unknown label. The pointer goes into the static table
// and stays valid.
const Encoding* find(std::string_view label) {
  constexpr std::string_view kSpace = "\t\n\f\r ";
  const auto first = label.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return nullptr;
  label = label.substr(first, label.find_last_not_of(kSpace) - first + 1);
  std::string lower(label);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const Encoding& e : encodings()) {
    if (std::find(e.labels.begin(), e.labels.end(), lower) != e.labels.end()) return &e;
  }
  return nullptr;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string decode_iconv(const Encoding& e, std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", e.iconv_name);
  // iconv may lack an encoding on this system; the bytes are then read as UTF-8 instead of
  // failing.
  if (cd == reinterpret_cast<iconv_t>(-1)) return base::utf8::lossy(bytes);
  // Closes the descriptor on each way out, also when growing the text throws. It must follow the
  // check above, because the failure value is not null and would be closed too.
  const std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
  // A malformed sequence is skipped by one code unit.
  const std::size_t unit = e.name.starts_with("UTF-16") ? 2 : 1;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::array<char, 4096> buffer;
  for (;;) {
    char* put = buffer.data();
    std::size_t put_left = buffer.size();
    // Without input left (an empty body, or a malformed unit skipped at the very end) this call
    // only flushes the conversion state.
    const std::size_t r =
        in_left == 0 ? iconv(cd, nullptr, nullptr, &put, &put_left) : iconv(cd, &in, &in_left, &put, &put_left);
    // Read errno at once: the append below may allocate and change it.
    const int error = r == static_cast<std::size_t>(-1) ? errno : 0;
    // Output made before an error is kept first, so a replacement character lands in its right
    // place.
    out.append(buffer.data(), put - buffer.data());
    // The buffer was full. iconv has already moved the input pointer, so the next round continues
    // there: 5000 ASCII bytes in windows-1252 give 4096 bytes, then 904.
    if (error == E2BIG) continue;
    if (error == EILSEQ) {
      const auto byte = static_cast<unsigned char>(*in);
      // Bytes windows-1252 leaves undefined stand for the C1 control of the same number.
      if (e.name == "windows-1252" && byte >= 0x80 && byte <= 0x9F)
        base::utf8::append(out, byte);
      else
        out += kReplacement;
      // In UTF-16 a skip of one byte would misalign all that follows: in UTF-16LE, 00 D8 41 00 is
      // a lone surrogate and then "A", and skipping two bytes keeps the "A". Elsewhere one byte is
      // enough, so a bad lead byte does not swallow the ASCII byte after it. The minimum keeps
      // in_left from wrapping below zero.
      const std::size_t skip = std::min(unit, in_left);
      in += skip;
      in_left -= skip;
      continue;
    }
    if (error == EINVAL) {  // a sequence cut off by the end of the body
      out += kReplacement;
      break;
    }
    if (in_left == 0 && error == 0) {
      // The input is used up; a final call without input flushes a stateful encoding.
      char* flush = buffer.data();
      std::size_t flush_left = buffer.size();
      iconv(cd, nullptr, nullptr, &flush, &flush_left);
      out.append(buffer.data(), flush - buffer.data());
      break;
    }
    if (error != 0) {
      out += kReplacement;
      break;
    }
  }
  return out;
}

std::string decode_with(const Encoding& e, std::string_view bytes) {
  if (e.name == "UTF-8") return base::utf8::lossy(bytes);
  // The whole body becomes a single replacement character, whatever its length.
  if (e.name == "replacement") return bytes.empty() ? std::string() : std::string(kReplacement);
  if (e.name == "x-user-defined") {
    std::string out;
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      // ASCII stays as it is and the upper half moves to the private use area: 0x80 becomes U+F780
      // and 0xFF becomes U+F7FF.
      base::utf8::append(out, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
    }
    return out;
  }
  return decode_iconv(e, bytes);
}

}  // namespace

// The canonical name for a label, as "UTF-8" for "utf8". The view points at a string literal, so
// it outlives the label.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const Encoding* e = find(label);
  if (e == nullptr) return std::nullopt;
  return e->name;
}

// Returns the value of the first charset parameter, with its case kept, or none. For `text/html;
// Charset="utf-8"` the name is trimmed and lowered to "charset" and the value is utf-8. The value
// may be empty, and it isn't checked against the table.
std::optional<std::string> charset_parameter(std::string_view content_type) {
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
  };
  const auto trimmed = [](std::string_view text) {
    const auto first = text.find_first_not_of("\t ");
    if (first == std::string_view::npos) return std::string_view();
    return text.substr(first, text.find_last_not_of("\t ") - first + 1);
  };
  std::size_t i = content_type.find(';');
  // At the top of each round i stands on a ';'.
  while (i != std::string_view::npos && i < content_type.size()) {
    ++i;  // past the ';'
    const std::size_t end_of_name = content_type.find_first_of(";=", i);
    const std::string name = lower(std::string(trimmed(content_type.substr(i, end_of_name - i))));
    // Neither ';' nor '=' follows, so the last parameter has no value and the search is over.
    if (end_of_name == std::string_view::npos) return std::nullopt;
    i = end_of_name;
    if (content_type[i] == ';') continue;  // a parameter without a value
    ++i;                                   // past the '='
    std::string value;
    if (i < content_type.size() && content_type[i] == '"') {
      for (++i; i < content_type.size() && content_type[i] != '"'; ++i) {
        // A backslash takes the next character literally, so an escaped quote does not end the
        // value.
        if (content_type[i] == '\\' && i + 1 < content_type.size()) ++i;
        value += content_type[i];
      }
      // Text between the closing quote and the next ';' is ignored. Searching from the quote on
      // keeps a ';' inside the quotes from splitting the parameter.
      i = content_type.find(';', i);
    } else {
      const std::size_t end = content_type.find(';', i);
      value = std::string(trimmed(content_type.substr(i, end - i)));
      i = end;
    }
    if (name == "charset") return value;
  }
  return std::nullopt;
}

std::string decode(std::string_view body, std::optional<std::string_view> content_type) {
  const auto& table = encodings();
  const auto named = [&](std::string_view name) -> const Encoding& {
    // The result is not checked, so the name must be one in the table.
    return *std::find_if(table.begin(), table.end(), [&](const Encoding& e) { return e.name == name; });
  };
  // A byte order mark outranks the declared charset and is cut off, so it does not show up in the
  // text.
  if (body.starts_with("\xEF\xBB\xBF")) return decode_with(named("UTF-8"), body.substr(3));
  if (body.starts_with("\xFE\xFF")) return decode_with(named("UTF-16BE"), body.substr(2));
  if (body.starts_with("\xFF\xFE")) return decode_with(named("UTF-16LE"), body.substr(2));
  const Encoding* e = nullptr;
  if (content_type) {
    if (auto label = charset_parameter(*content_type)) e = find(*label);
  }
  // An unknown label is treated like a missing one. With charset=latin1 the byte E9 becomes C3 A9,
  // the UTF-8 form of U+00E9.
  return decode_with(e != nullptr ? *e : named("UTF-8"), body);
}

}  // namespace commons::hlvm::ext::charset

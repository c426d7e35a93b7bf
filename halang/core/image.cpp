/*
 * Writes a constant pool and functions as one big-endian image, and reads such an image back as
 * views into its bytes. The writer checks the format limits before it emits anything, then appends
 * the checksum last. The loader goes the other way: magic, checksum, version, constants,
 * functions, with a length check before each read. A function's id is an index into the constant
 * pool, and find_function uses that link to get from a name hash to its code.
 */
#include "halang/core/image.hpp"

#include <bit>
#include <cstring>
#include <string>

#include "halang/core/hash.hpp"

namespace halang::core {

namespace {

void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }

// High byte first: 0x1234 goes out as 12 34. The wider writers follow the same order, and the get
// functions reverse it.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// The casts narrow without a check, so write must have passed the function through its limit check
// first. The record takes seven bytes plus the code.
void put_function(std::vector<std::uint8_t>& out, const ImageFunction& f) {
  put_u16(out, f.id);
  put_u8(out, static_cast<std::uint8_t>(f.registers));
  put_u32(out, static_cast<std::uint32_t>(f.code.size()));
  out.insert(out.end(), f.code.begin(), f.code.end());
}

base::Err<ImageError> limit(std::string message) {
  return base::err(ImageError{status::kImageLimit, std::move(message)});
}

std::string function_label(const ImageFunction& f, bool is_main) {
  return is_main ? std::string("main") : "function with id " + std::to_string(f.id);
}

}  // namespace

void write_constant_pool(std::span<const Constant> pool, std::vector<std::uint8_t>& out) {
  // The count is cut to 16 bits, so a pool of 65536 would be announced as 0; write refuses such a
  // pool beforehand.
  put_u16(out, static_cast<std::uint16_t>(pool.size()));
  for (const Constant& c : pool) {
    if (const auto* i = std::get_if<std::int64_t>(&c)) {
      put_u8(out, static_cast<std::uint8_t>(ConstantTag::Int));
      put_u64(out, static_cast<std::uint64_t>(*i));
    } else if (const auto* d = std::get_if<double>(&c)) {
      put_u8(out, static_cast<std::uint8_t>(ConstantTag::Double));
      // The bit pattern is stored rather than a converted number, so negative zero and NaN
      // payloads are kept.
      put_u64(out, std::bit_cast<std::uint64_t>(*d));
    } else if (const auto* b = std::get_if<bool>(&c)) {
      put_u8(out, static_cast<std::uint8_t>(ConstantTag::Bool));
      put_u8(out, *b ? 1 : 0);
    } else {
      const auto& s = std::get<std::string>(c);
      put_u8(out, static_cast<std::uint8_t>(ConstantTag::String));
      put_u16(out, static_cast<std::uint16_t>(s.size()));
      out.insert(out.end(), s.begin(), s.end());
    }
  }
}

base::Result<std::vector<std::uint8_t>, ImageError> ProgramWriter::write(std::span<const Constant> pool,
                                                                         const ImageFunction& main,
                                                                         std::span<const ImageFunction> functions) {
  // Refuse what the format cannot hold rather than write counts that do not match the contents.
  if (pool.size() > kMaxConstants)
    return limit("too many constants: " + std::to_string(pool.size()) + " (at most 65535)");
  // Exact size of the pool section: two bytes of count, then tag plus payload, which is 9 for an
  // Int or Double, 2 for a Bool and 3 plus the text for a String.
  std::size_t estimate = 2;
  for (const Constant& c : pool) {
    if (const auto* s = std::get_if<std::string>(&c)) {
      if (s->size() > kMaxStringBytes)
        return limit("string constant too long: " + std::to_string(s->size()) + " bytes (at most 65535)");
      estimate += 3 + s->size();
    } else if (std::holds_alternative<bool>(c)) {
      estimate += 2;
    } else {
      estimate += 9;
    }
  }
  // Starts at one because main is always written, which leaves room for 254 other kept functions.
  std::size_t kept = 1;
  // The 20 fixed bytes are magic 4, version 4, function count 1, main's record header 7 and
  // checksum 4. With an empty pool and 3 bytes of main code this gives 20 + 2 + 3 = 25, the exact
  // image size.
  std::size_t reserve = 20 + estimate + main.code.size();
  auto check = [](const ImageFunction& f, bool is_main) -> base::Result<void, ImageError> {
    if (f.registers > kMaxRegisters)
      return limit("too many registers in " + function_label(f, is_main) + ": " + std::to_string(f.registers) +
                   " (at most 255)");
    if (f.code.size() > kMaxCodeBytes)
      return limit("code of " + function_label(f, is_main) + " too long: " + std::to_string(f.code.size()) +
                   " bytes (at most 65535)");
    return {};
  };
  if (auto r = check(main, true); !r) return base::err(std::move(r.error()));
  for (const ImageFunction& f : functions) {
    reserve += 7 + f.code.size();
    // A dropped function is skipped before the check, so its size or register count cannot make
    // the script fail.
    if (!f.keep) continue;
    if (auto r = check(f, false); !r) return base::err(std::move(r.error()));
    ++kept;
  }
  if (kept > kMaxFunctions) return limit("too many functions: " + std::to_string(kept) + " (at most 255)");

  std::vector<std::uint8_t> out;
  out.reserve(reserve);
  out.insert(out.end(), std::begin(kImageMagic), std::end(kImageMagic));
  put_u32(out, static_cast<std::uint32_t>(kImageMajor) << 16 | kImageMinor);
  write_constant_pool(pool, out);
  put_u8(out, static_cast<std::uint8_t>(kept));
  // Main goes first, so it is the first entry of the loaded function list.
  put_function(out, main);
  for (const ImageFunction& f : functions)
    if (f.keep) put_function(out, f);
  // Must stay the last write, because the sum covers all the bytes already in out.
  put_u32(out, crc32(std::span<const std::uint8_t>(out.data(), out.size())));
  return out;
}

// Entries are added to out as they are parsed, so a failed load can leave some behind. Ids count
// from the start of the pool, so find_function resolves them properly only if out was empty before
// the load.
Status load_image(std::span<const std::uint8_t> bytes, LoadedImage& out) {
  const std::uint8_t* const data = bytes.data();
  const std::size_t size = bytes.size();
  if (size < 4) return status::kTruncated;
  if (std::memcmp(data, kImageMagic, 4) != 0) return status::kBadMagic;
  // The checksum is compared before any field after the magic is read; the fields are then
  // parsed inside the bytes it covers.
  const std::size_t body = size - 4;
  if (crc32(std::span<const std::uint8_t>(data, body)) != get_u32(data + body)) return status::kChecksum;

  std::size_t pos = 4;
  // An input of four to seven bytes makes body smaller than pos; returning 0 then keeps the
  // unsigned subtraction from wrapping to a huge count.
  auto left = [&] { return pos < body ? body - pos : std::size_t{0}; };
  if (left() < 4) return status::kTruncated;
  const std::uint32_t version = get_u32(data + pos);
  // The major must match exactly, while an older minor is accepted: 13.6 loads, 13.8 and 12.7 do
  // not.
  if ((version >> 16) != kImageMajor || (version & 0xFFFFU) > kImageMinor) return status::kBadVersion;
  pos += 4;

  if (left() < 2) return status::kTruncated;
  const std::uint16_t count = get_u16(data + pos);
  pos += 2;
  out.constants.reserve(out.constants.size() + count);
  for (std::uint32_t k = 0; k < count; ++k) {
    if (left() < 1) return status::kTruncated;
    const std::uint8_t tag = data[pos++];
    ConstantView c;
    switch (tag) {
      case 0:
      case 1: {
        if (left() < 8) return status::kTruncated;
        const std::uint64_t bits = get_u64(data + pos);
        pos += 8;
        if (tag == 0) {
          c.tag = ConstantTag::Int;
          c.i = static_cast<std::int64_t>(bits);
        } else {
          c.tag = ConstantTag::Double;
          c.d = std::bit_cast<double>(bits);
        }
        break;
      }
      case 2:
        if (left() < 1) return status::kTruncated;
        c.tag = ConstantTag::Bool;
        c.b = data[pos++] == 1;
        break;
      case 3: {
        if (left() < 2) return status::kTruncated;
        const std::uint16_t len = get_u16(data + pos);
        pos += 2;
        if (left() < len) return status::kTruncated;
        c.tag = ConstantTag::String;
        // The text is not copied, so the image bytes must outlive the loaded constants.
        c.s = std::string_view(reinterpret_cast<const char*>(data + pos), len);
        pos += len;
        break;
      }
      default:
        // An unknown tag takes only its own byte and adds no constant.
        continue;
    }
    out.constants.push_back(c);
  }

  if (left() < 1) return status::kTruncated;
  const std::uint8_t nfun = data[pos++];
  if (nfun == 0) return status::kBadArgument;
  out.functions.reserve(out.functions.size() + nfun);
  for (std::uint32_t k = 0; k < nfun; ++k) {
    if (left() < 7) return status::kTruncated;
    FunctionEntry f;
    f.id = get_u16(data + pos);
    f.registers = data[pos + 2];
    const std::uint32_t n = get_u32(data + pos + 3);
    pos += 7;
    // Tested before the addressing limit, so a length of 70000 with 100 bytes left is reported as
    // truncated, and as a bad argument only when the bytes are really there.
    if (n > left()) return status::kTruncated;
    // Jump operands are 16-bit: code the machine could not address is refused, not cut.
    if (n > kMaxCodeBytes) return status::kBadArgument;
    f.code = data + pos;
    // The limit check above makes this narrowing lossless.
    f.code_size = static_cast<std::uint16_t>(n);
    pos += n;
    out.functions.push_back(f);
  }
  return status::kOk;
}

base::Result<const FunctionEntry*, Status> find_function(const LoadedImage& image, std::uint64_t hash) {
  // Pool integers are signed, so the hash is compared as the same 64 bits in signed form; a hash
  // of all ones looks for -1.
  const auto want = static_cast<std::int64_t>(hash);
  for (std::size_t i = 0; i < image.constants.size(); ++i) {
    const ConstantView& c = image.constants[i];
    if (c.tag != ConstantTag::Int || c.i != want) continue;
    for (const FunctionEntry& f : image.functions)
      if (f.id == i) return &f;
    // The search ends at the first matching constant even if no function carries its index; a
    // later duplicate of the hash is not tried.
    return base::err(status::kNoFunction);
  }
  return base::err(status::kNoFunction);
}

}  // namespace halang::core

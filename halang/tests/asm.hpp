#pragma once
// Hand assembly of program images for tests.

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "halang/core/hash.hpp"
#include "halang/core/image.hpp"
#include "halang/core/opcode.hpp"
#include "halang/core/value.hpp"
#include "halang/core/vm.hpp"

namespace halang::core::testing {

using Bytes = std::vector<std::uint8_t>;

struct Code {
  Bytes bytes;
  Code& op(Opcode o) {
    bytes.push_back(op_byte(o));
    return *this;
  }
  Code& u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Code& u16(std::uint16_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Code& push(std::uint16_t k) { return op(Opcode::PUSH_CONST).u16(k); }
  Code& load(std::uint8_t r) { return op(Opcode::LOAD).u8(r); }
  Code& store(std::uint8_t r, std::uint8_t depth = 0) { return op(Opcode::STORE).u8(depth).u8(r); }
  Code& clear(std::uint8_t r) { return op(Opcode::CLEAR).u8(r); }
  Code& jump(std::uint16_t t) { return op(Opcode::JUMP).u16(t); }
  Code& jump_if_false(std::uint16_t t) { return op(Opcode::JUMP_IF_FALSE).u16(t); }
  Code& native(std::uint16_t k, std::uint8_t argc) { return op(Opcode::CALL_NATIVE).u16(k).u8(argc); }
  Code& call(std::uint16_t id, std::uint8_t argc) { return op(Opcode::CALL).u16(id).u8(argc); }
  Code& ret() { return op(Opcode::RETURN); }
  // The instructions of `more`, after these.
  Code& then(const Code& more) {
    bytes.insert(bytes.end(), more.bytes.begin(), more.bytes.end());
    return *this;
  }
  std::size_t size() const { return bytes.size(); }
};

inline ImageFunction fn(std::uint16_t id, std::uint32_t registers, const Code& code) {
  return ImageFunction{id, registers, code.bytes, true};
}

// An image written by the writer; the pool's first constant should be main's name hash.
inline Bytes image(std::vector<Constant> pool, const ImageFunction& main, std::vector<ImageFunction> functions = {}) {
  auto r = ProgramWriter::write(pool, main, functions);
  return r.ok() ? r.value() : Bytes{};
}

// Appends the CRC-32 (computed by zlib) of the bytes so far.
inline Bytes seal(Bytes body) {
  const auto crc = static_cast<std::uint32_t>(::crc32(0L, body.data(), static_cast<uInt>(body.size())));
  for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<std::uint8_t>(crc >> s));
  return body;
}

// Replaces the trailing checksum after a change to the body.
inline Bytes reseal(Bytes img) {
  img.resize(img.size() - 4);
  return seal(std::move(img));
}

inline std::int64_t hash_const(std::string_view name) { return static_cast<std::int64_t>(name_hash(name)); }

}  // namespace halang::core::testing

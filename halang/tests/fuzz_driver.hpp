/*
 * Drives the machine with a seeded stream of inputs and counts the outcomes outside its set of
 * statuses. The generator assembles code bytes, wraps them with the image writer, and can then
 * damage the finished image and give it a new checksum. The loop picks fresh noise, a damaged copy
 * of the last well-formed image, or a new well-formed one, and hands it to the machine as a whole
 * run or as a call by name hash. One machine serves many inputs in a row, so what one image leaves
 * behind is there when the next one starts.
 */
#pragma once
// Random and mutated program images run through the loader and the machine. Every outcome
// must be one of the machine's statuses; a crash or a sanitizer report is the failure.

#include <zlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "halang/core/builtins.hpp"
#include "halang/core/hash.hpp"
#include "halang/core/image.hpp"
#include "halang/core/opcode.hpp"
#include "halang/core/vm.hpp"

namespace halang::core::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Accepts 0 and 301 to 323 without 307 and 319, so an outcome of 307 counts as bad although it
// lies inside the range.
inline bool is_machine_status(Status s) { return s == 0 || (s >= 301 && s <= 323 && s != 307 && s != 319); }

// Appends the CRC-32 of the whole body, highest byte first: a checksum of 0x01020304 adds 01 02 03
// 04. The body must not carry a checksum yet, or the old one is summed as data.
inline Bytes sealed(Bytes body) {
  const auto crc = static_cast<std::uint32_t>(::crc32(0L, body.data(), static_cast<uInt>(body.size())));
  for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<std::uint8_t>(crc >> s));
  return body;
}

// All choices come from one random engine, so the order of the draws is part of the result: one
// added or removed draw changes every image after it for the same seed.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must not be 0, since the remainder would divide by zero; callers add 1 or
  // test for empty first.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }

  // A structurally valid image with random constants and random, mostly valid, code.
  Bytes plausible_image() {
    // The hash of main sits at index 0 because the main function below is written with id 0.
    std::vector<Constant> pool = {static_cast<std::int64_t>(name_hash("main"))};
    const std::uint32_t nconst = 1 + below(12);
    for (std::uint32_t i = 0; i < nconst; ++i) {
      // Cases 4 and 5 both reach the default, so a third of these constants are builtin hashes and
      // native calls have a fair chance to find one.
      switch (below(6)) {
        case 0:
          // Integers from -3 to 3, zero included, so that zero operands and sign changes come up
          // often.
          pool.emplace_back(std::in_place_index<0>, static_cast<std::int64_t>(below(7)) - 3);
          break;
        case 1:
          // Halves from -2.0 to 2.0: a draw of 8 gives 8 / 2.0 - 2.0 = 2.0.
          pool.emplace_back(std::in_place_index<1>, static_cast<double>(below(9)) / 2.0 - 2.0);
          break;
        case 2:
          pool.emplace_back(std::in_place_index<2>, below(2) == 1);
          break;
        case 3:
          pool.emplace_back(std::in_place_index<3>, std::string(below(5), static_cast<char>('a' + below(3))));
          break;
        default:
          pool.emplace_back(std::in_place_index<0>, static_cast<std::int64_t>(kBuiltins[below(kNativeCount)].hash));
          break;
      }
    }
    // The function hashes go in last, so the ids are the final nfun pool indexes: with 10
    // constants and 2 functions they are 8 and 9. The CALL operands made in code() count on this.
    const std::uint32_t nfun = below(4);
    for (std::uint32_t i = 0; i < nfun; ++i)
      pool.emplace_back(std::in_place_index<0>, static_cast<std::int64_t>(name_hash("f" + std::to_string(i))));
    // Code is generated only once the pool is complete, because its operands are drawn against the
    // final pool size.
    ImageFunction main{0, below(4), code(static_cast<std::uint16_t>(pool.size()), nfun), true};
    std::vector<ImageFunction> fns;
    for (std::uint32_t i = 0; i < nfun; ++i)
      fns.push_back(ImageFunction{static_cast<std::uint16_t>(pool.size() - nfun + i), below(4),
                                  code(static_cast<std::uint16_t>(pool.size()), nfun), true});
    auto img = ProgramWriter::write(pool, main, fns);
    // An image the writer refuses becomes an empty one, which the run loop still passes to the
    // machine.
    return img.ok() ? img.value() : Bytes{};
  }

  // Flips, overwrites, inserts or cuts bytes; reseals most of the time so the body is parsed.
  Bytes mutate(Bytes img) {
    const std::uint32_t n = 1 + below(4);
    // A cut at offset 0 empties the image, and the loop must then stop before it draws an offset
    // below 0 bytes.
    for (std::uint32_t k = 0; k < n && !img.empty(); ++k) {
      const std::size_t at = below(static_cast<std::uint32_t>(img.size()));
      switch (below(4)) {
        case 0:
          img[at] ^= static_cast<std::uint8_t>(1U << below(8));
          break;
        case 1:
          img[at] = static_cast<std::uint8_t>(rng_());
          break;
        case 2:
          img.insert(img.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng_()));
          break;
        default:
          img.resize(at);
          break;
      }
    }
    // Seven times in eight the last four bytes are dropped and a new checksum is added. After a
    // cut those four are just whatever bytes came last. The remaining images keep their ending,
    // which mostly exercises the checksum refusal.
    if (img.size() >= 4 && below(8) != 0) {
      img.resize(img.size() - 4);
      img = sealed(std::move(img));
    }
    return img;
  }

  Bytes random_bytes() {
    Bytes b(below(64));
    for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
    // Half of the inputs with at least four bytes get the magic and a matching checksum, so the
    // noise behind the magic reaches the later checks.
    if (b.size() >= 4 && below(2) == 0) {
      b[0] = 'H', b[1] = 'L', b[2] = 'V', b[3] = 'N';
      b = sealed(std::move(b));
    }
    return b;
  }

 private:
  // Emits up to 39 steps whose operands are mostly in range but can go just past it, so both the
  // normal paths and the refusals are reached.
  Bytes code(std::uint16_t pool_size, std::uint32_t nfun) {
    Bytes c;
    const std::uint32_t n = below(40);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (below(5) == 0) {
        // A sequence the machine dispatches as one step, with random operands.
        const auto k = static_cast<std::uint16_t>(below(pool_size + 1U));
        // Registers 0 to 4 are drawn while a function has at most 3, so 3 and 4 are always out of
        // range.
        const std::uint8_t r = static_cast<std::uint8_t>(below(5));
        const std::uint8_t arith = static_cast<std::uint8_t>(2 + below(3));
        switch (below(4)) {
          case 0:
            c.insert(c.end(), {20, r, 1, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k),
                               static_cast<std::uint8_t>(7 + below(6)), 16, 0, static_cast<std::uint8_t>(below(60))});
            break;
          case 1:
            c.insert(c.end(), {20, r, 1, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k), arith, 19, 0,
                               static_cast<std::uint8_t>(below(5))});
            break;
          case 2:
            c.insert(c.end(), {20, r, 1, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k), arith});
            break;
          default:
            c.insert(c.end(), {1, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k), arith, 19, 0, r});
            break;
        }
        continue;
      }
      // One opcode in sixteen is any byte at all. sizeof counts the table's entries here only
      // because each is one byte.
      const std::uint8_t op = below(16) == 0 ? static_cast<std::uint8_t>(rng_()) : kOps[below(sizeof kOps)];
      c.push_back(op);
      const std::uint8_t operands = is_instruction(op) ? kOpcodeTable[op].operand_bytes : 0;
      if (op == op_byte(Opcode::PUSH_CONST) || op == op_byte(Opcode::CALL_NATIVE)) {
        // Reaches two places past the pool: with 10 constants, 10 and 11 are bad indexes.
        const auto k = static_cast<std::uint16_t>(below(pool_size + 2U));
        c.push_back(static_cast<std::uint8_t>(k >> 8));
        c.push_back(static_cast<std::uint8_t>(k));
        if (op == op_byte(Opcode::CALL_NATIVE)) c.push_back(static_cast<std::uint8_t>(below(4)));
      } else if (op == op_byte(Opcode::CALL)) {
        // Counts back from the end of the pool, one step further than the functions go: with 10
        // constants and 2 functions the ids are 9, 8 and 7, and 7 names no function.
        const auto id = static_cast<std::uint16_t>(pool_size - 1 - below(nfun + 1));
        c.push_back(static_cast<std::uint8_t>(id >> 8));
        c.push_back(static_cast<std::uint8_t>(id));
        c.push_back(static_cast<std::uint8_t>(below(3)));
      } else if (op == op_byte(Opcode::JUMP) || op == op_byte(Opcode::JUMP_IF_FALSE)) {
        // Targets are byte offsets up to 2n + 1, so a jump can land inside an instruction, go
        // backwards or miss the code.
        const auto t = static_cast<std::uint16_t>(below(n * 2 + 2));
        c.push_back(static_cast<std::uint8_t>(t >> 8));
        c.push_back(static_cast<std::uint8_t>(t));
      } else {
        for (std::uint8_t k = 0; k < operands; ++k) c.push_back(static_cast<std::uint8_t>(below(5)));
      }
    }
    return c;
  }

  // Repeats are weights: 1 is listed three times and 19, 20 and 21 twice, so they are drawn more
  // often.
  static constexpr std::uint8_t kOps[] = {1,  1,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                          17, 18, 19, 19, 20, 20, 21, 21, 22, 23, 24, 25, 32, 33, 34, 35, 36, 37};
  std::mt19937_64 rng_;
};

// Runs `iterations` images; returns the number of outcomes that were not machine statuses.
// `seen`, when given, counts the outcomes by status.
inline std::size_t run(std::uint64_t seed, std::size_t iterations, std::map<Status, std::size_t>* seen = nullptr) {
  Generator gen(seed);
  RunLimits limits;
  // Small limits end endless loops quickly and make the cap statuses easy to reach.
  limits.instruction_budget = 20'000;
  limits.stack_cap = 512;
  limits.text_cap = 4096;
  limits.element_cap = 256;
  std::size_t bad = 0;
  std::optional<Vm> vm;
  vm.emplace();
  vm->set_limits(limits);
  // Gives mutate a starting image. Later only well-formed images replace it, so damage does not
  // pile up over iterations.
  Bytes last = gen.plausible_image();
  for (std::size_t i = 0; i < iterations; ++i) {
    Bytes img;
    switch (gen.below(4)) {
      case 0:
        img = gen.random_bytes();
        break;
      case 1:
        img = gen.mutate(last);
        break;
      default:
        img = gen.plausible_image();
        last = img;
        break;
    }
    Status st;
    if (gen.below(3) == 0) {
      std::vector<Value> args = {Value::from_int(gen.below(5)), Value::from_string("x")};
      // Keeps none, the first or both of the two arguments.
      args.resize(gen.below(3));
      Value out;
      // The name can be f0 to f2 even when the image has fewer functions, which covers the failed
      // lookup.
      const std::uint64_t hash = gen.below(2) == 0 ? name_hash("main") : name_hash("f" + std::to_string(gen.below(3)));
      st = vm->call(img, hash, args, &out);
    } else {
      st = vm->run(img);
    }
    if (!is_machine_status(st)) ++bad;
    if (seen != nullptr) ++(*seen)[st];
    if (i % 500 == 499) {
      vm.emplace();  // a fresh machine now and then, so its heap's collection is exercised too
      // The limits belong to the machine, so a new one needs them set again.
      vm->set_limits(limits);
    }
  }
  return bad;
}

}  // namespace halang::core::fuzz

// The block-script machine against Lua 5.4 on the same work, in one process: a 10-million-step
// integer loop, double arithmetic, and the cost of one run (new machine, load, run an empty
// program, drop the machine). Both sides run the line-for-line translation of the same script:
//
//   i = 0                              x = 0.0  i = 0
//   while i < 10000000 { i = i + 1 }   while i < 1000000 { x = x * 0.5 + 1.25; i = i + 1 }
//
// The images are assembled by hand as the code generator would emit them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "halang/compiler/compiler.hpp"
#include "halang/core/hash.hpp"
#include "halang/core/image.hpp"
#include "halang/core/opcode.hpp"
#include "halang/core/program.hpp"
#include "halang/core/vm.hpp"

namespace {

using halang::core::Constant;
using halang::core::ImageFunction;
using halang::core::Opcode;
using halang::core::Vm;
using Bytes = std::vector<std::uint8_t>;

struct Code {
  Bytes b;
  Code& op(Opcode o) {
    b.push_back(static_cast<std::uint8_t>(o));
    return *this;
  }
  Code& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Code& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
  Code& push(std::uint16_t k) { return op(Opcode::PUSH_CONST).u16(k); }
  Code& load(std::uint8_t r) { return op(Opcode::LOAD).u8(r); }
  Code& store(std::uint8_t r) { return op(Opcode::STORE).u8(0).u8(r); }
  std::uint16_t here() const { return static_cast<std::uint16_t>(b.size()); }
  void patch(std::uint16_t at, std::uint16_t target) {
    b[at] = static_cast<std::uint8_t>(target >> 8);
    b[at + 1] = static_cast<std::uint8_t>(target);
  }
};

Bytes write(std::vector<Constant> pool, std::uint32_t regs, const Code& main) {
  auto img = halang::core::ProgramWriter::write(pool, ImageFunction{0, regs, main.b, true}, {});
  return img.ok() ? img.value() : Bytes{};
}

const auto kMainHash = static_cast<std::int64_t>(halang::core::name_hash("main"));

// i = 0; while i < 10000000 { i = i + 1 }
Bytes int_loop_image() {
  Code c;
  c.push(1).store(0);
  const std::uint16_t s = c.here();
  c.load(0).push(2).op(Opcode::LT).op(Opcode::JUMP_IF_FALSE);
  const std::uint16_t p = c.here();
  c.u16(0xFFFF);
  c.load(0).push(3).op(Opcode::ADD).store(0);
  c.op(Opcode::JUMP).u16(s);
  c.patch(p, c.here());
  c.op(Opcode::RETURN);
  return write({kMainHash, std::int64_t{0}, std::int64_t{10'000'000}, std::int64_t{1}}, 1, c);
}

// x = 0.0; i = 0; while i < 1000000 { x = x * 0.5 + 1.25; i = i + 1 }
Bytes double_image() {
  Code c;
  c.push(1).store(0).push(2).store(1);
  const std::uint16_t s = c.here();
  c.load(1).push(3).op(Opcode::LT).op(Opcode::JUMP_IF_FALSE);
  const std::uint16_t p = c.here();
  c.u16(0xFFFF);
  c.load(0).push(4).op(Opcode::MUL).push(5).op(Opcode::ADD).store(0);
  c.load(1).push(6).op(Opcode::ADD).store(1);
  c.op(Opcode::JUMP).u16(s);
  c.patch(p, c.here());
  c.op(Opcode::RETURN);
  return write({kMainHash, 0.0, std::int64_t{0}, std::int64_t{1'000'000}, 0.5, 1.25, std::int64_t{1}}, 2, c);
}

Bytes empty_image() { return write({kMainHash}, 0, Code().op(Opcode::RETURN)); }

const char* kLuaIntLoop = "local i = 0\nwhile i < 10000000 do i = i + 1 end\n";
const char* kLuaDouble = "local x = 0.0\nlocal i = 0\nwhile i < 1000000 do x = x * 0.5 + 1.25 i = i + 1 end\n";

halang::core::RunLimits unbounded() {
  halang::core::RunLimits l;
  l.instruction_budget = UINT64_MAX;
  return l;
}

void BM_HalangIntLoop(benchmark::State& state) {
  const Bytes img = int_loop_image();
  Vm vm;
  vm.set_limits(unbounded());
  for (auto _ : state) {
    if (vm.run(img) != 0) state.SkipWithError("run failed");
  }
}

void BM_LuaIntLoop(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  for (auto _ : state) {
    if (luaL_loadstring(L, kLuaIntLoop) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) state.SkipWithError("lua");
  }
  lua_close(L);
}

void BM_HalangDoubleArith(benchmark::State& state) {
  const Bytes img = double_image();
  Vm vm;
  vm.set_limits(unbounded());
  for (auto _ : state) {
    if (vm.run(img) != 0) state.SkipWithError("run failed");
  }
}

void BM_LuaDoubleArith(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  for (auto _ : state) {
    if (luaL_loadstring(L, kLuaDouble) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) state.SkipWithError("lua");
  }
  lua_close(L);
}

void BM_HalangPerRun(benchmark::State& state) {
  const Bytes img = empty_image();
  for (auto _ : state) {
    Vm vm;
    benchmark::DoNotOptimize(vm.run(img));
  }
}

int dump_writer(lua_State*, const void* p, size_t n, void* ud) {
  auto* out = static_cast<std::string*>(ud);
  out->append(static_cast<const char*>(p), n);
  return 0;
}

// An image of about 47 KB: 62 block-sized functions and an empty main.
Bytes big_image() {
  std::string script;
  for (int n = 0; n < 62; ++n) {
    const std::string id = std::to_string(n);
    script += "extern fn block_" + id + "(a, b) {\ntotal = 0\ni = 0\nwhile (i < a) {\nif (i % 3 == 0) {\n";
    script += "total += i * 2\n} else {\ntotal -= 1\n}\ni += 1\n}\ns = str::fmt(\"v{} {} {} {}\", total, a, b, i)\n";
    script += "m = map::new()\nmap::put(m, s, total)\nmap::put(m, \"first " + id + "\", a)\n";
    script += "map::put(m, \"second " + id + "\", b)\narr = array::new(1, 2, 3, 4, 5, 6, 7, 8)\n";
    script += "array::append(arr, b)\nn = array::len(arr)\nif (n > 3 and total != " + id + ") {\n";
    script += "total = total + n * " + id + " - str::len(s)\n}\nif (total > 1000) {\ntotal = total % 1000\n}\n";
    for (int k = 0; k < 12; ++k)
      script += "map::put(m, \"setting " + id + "." + std::to_string(k) + " of the block\", total + " +
                std::to_string(k) + ")\n";
    script += "return total + b\n}\n";
  }
  halang::compiler::Compiler compiler;
  const auto image = compiler.compile(script);
  return Bytes(image.begin(), image.end());
}

// What a run of a kept program adds to the script's own work: the same empty main in a 32-byte
// image and in a 47 KB one, kept (checked and translated once), against the 47 KB image handed
// over as bytes (checked and translated on every run).
void BM_HalangKeptRunSmall(benchmark::State& state) {
  const auto program = halang::core::Program::load(empty_image());
  Vm vm;
  for (auto _ : state) benchmark::DoNotOptimize(vm.run(**program));
}

void BM_HalangKeptRun47K(benchmark::State& state) {
  const Bytes img = big_image();
  const auto program = halang::core::Program::load(img);
  if (!program) state.SkipWithError("load failed");
  Vm vm;
  for (auto _ : state) benchmark::DoNotOptimize(vm.run(**program));
  state.counters["image_bytes"] = static_cast<double>(img.size());
}

void BM_HalangBytesRun47K(benchmark::State& state) {
  const Bytes img = big_image();
  Vm vm;
  for (auto _ : state) benchmark::DoNotOptimize(vm.run(img));
  state.counters["image_bytes"] = static_cast<double>(img.size());
}

void BM_LuaPerRun(benchmark::State& state) {
  // The empty chunk, precompiled once.
  std::string bytecode;
  {
    lua_State* L = luaL_newstate();
    luaL_loadstring(L, "");
    lua_dump(L, dump_writer, &bytecode, 1);
    lua_close(L);
  }
  const bool libs = state.range(0) != 0;
  for (auto _ : state) {
    lua_State* L = luaL_newstate();
    if (libs) luaL_openlibs(L);
    if (luaL_loadbuffer(L, bytecode.data(), bytecode.size(), "empty") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
      state.SkipWithError("lua");
    lua_close(L);
  }
}

}  // namespace

BENCHMARK(BM_HalangIntLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaIntLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalangDoubleArith)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaDoubleArith)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalangPerRun)->Unit(benchmark::kMicrosecond);
// Lua's side of a run with luaL_openlibs (1) and with a bare state (0).
BENCHMARK(BM_LuaPerRun)->Arg(1)->Arg(0)->ArgName("libs")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HalangKeptRunSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HalangKeptRun47K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HalangBytesRun47K)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

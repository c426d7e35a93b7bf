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

#include "halang/core/hash.hpp"
#include "halang/core/image.hpp"
#include "halang/core/opcode.hpp"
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

void BM_LuaPerRun(benchmark::State& state) {
  // The empty chunk, precompiled once.
  std::string bytecode;
  {
    lua_State* L = luaL_newstate();
    luaL_loadstring(L, "");
    lua_dump(L, dump_writer, &bytecode, 1);
    lua_close(L);
  }
  for (auto _ : state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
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
BENCHMARK(BM_LuaPerRun)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

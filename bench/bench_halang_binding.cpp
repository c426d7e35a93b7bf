// One block run as the execution engine makes it, through the host binding, against Lua 5.4
// doing the same: a new machine (standard host functions bound), one host function bound with its
// context, a call of a script function by name with a text and a number, the result read back,
// the machine dropped. And json::get on a hub-reply-sized document.
//
//   extern fn on_input(name, v) {          function on_input(name, v)
//   output::set(name, v * 2)                 output_set(name, v * 2)
//   return v + 1                             return v + 1
//   }                                      end

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "halang/lib.hpp"
#include "halang/vm.hpp"

namespace {

using halang::value::Number;
using halang::value::Value;

halang::core::Status set_output(std::uint8_t argc, halang::core::Value* args, halang::core::Value*, void* usr) {
  auto level = halang::value::arg(argc, args, 1).as_number();
  if (!level || !halang::value::arg(argc, args, 0).raw()->is_string()) return 313;
  *static_cast<double*>(usr) += level->to_double();
  return 0;
}

std::vector<std::uint8_t> compile(const char* script) {
  halang::Compiler compiler;
  auto image = compiler.compile(script);
  return image.ok() ? image.value() : std::vector<std::uint8_t>{};
}

constexpr const char* kBlockScript = "extern fn on_input(name, v) {\noutput::set(name, v * 2)\nreturn v + 1\n}\n";

// One block run per iteration, of the image bytes or of the kept program.
template <class Code>
void block_calls(benchmark::State& state, const Code& code) {
  double sink = 0;
  for (auto _ : state) {
    halang::vm::Vm vm;
    vm.register_host(&set_output, halang::vm::HostNative::OutputSet, &sink);
    std::vector<Value> args;
    args.reserve(2);
    args.push_back(Value::from_str("relay").value());
    args.push_back(Value::from_number(Number::Float(1.5)));
    auto r = vm.call(code, "on_input", std::move(args));
    benchmark::DoNotOptimize(r.ok() ? r->as_number()->to_double() : 0.0);
  }
  benchmark::DoNotOptimize(sink);
}

void BM_BlockCall_Halang(benchmark::State& state) {
  const auto image = compile(kBlockScript);
  block_calls(state, std::span<const std::uint8_t>(image));
}
BENCHMARK(BM_BlockCall_Halang);

// The same block run with the program kept, as the execution engine holds it.
void BM_BlockCall_HalangKept(benchmark::State& state) {
  const auto program = halang::vm::load_program(compile(kBlockScript));
  if (!program) {
    state.SkipWithError("load failed");
    return;
  }
  block_calls(state, **program);
}
BENCHMARK(BM_BlockCall_HalangKept);

int lua_output_set(lua_State* L) {
  auto* sink = static_cast<double*>(lua_touserdata(L, lua_upvalueindex(1)));
  luaL_checkstring(L, 1);
  *sink += luaL_checknumber(L, 2);
  return 0;
}

int dump_writer(lua_State*, const void* p, size_t sz, void* ud) {
  auto* out = static_cast<std::string*>(ud);
  out->append(static_cast<const char*>(p), sz);
  return 0;
}

void BM_BlockCall_Lua(benchmark::State& state) {
  // Precompiled, as the studio keeps block images.
  std::string chunk;
  {
    lua_State* L = luaL_newstate();
    luaL_loadstring(L, "function on_input(name, v)\n output_set(name, v * 2)\n return v + 1\nend\n");
    lua_dump(L, dump_writer, &chunk, 1);
    lua_close(L);
  }
  double sink = 0;
  const bool libs = state.range(0) != 0;
  for (auto _ : state) {
    lua_State* L = luaL_newstate();
    if (libs) luaL_openlibs(L);
    lua_pushlightuserdata(L, &sink);
    lua_pushcclosure(L, lua_output_set, 1);
    lua_setglobal(L, "output_set");
    luaL_loadbuffer(L, chunk.data(), chunk.size(), "block");
    lua_pcall(L, 0, 0, 0);
    lua_getglobal(L, "on_input");
    lua_pushstring(L, "relay");
    lua_pushnumber(L, 1.5);
    lua_pcall(L, 2, 1, 0);
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_close(L);
  }
  benchmark::DoNotOptimize(sink);
}
// With luaL_openlibs (1) and with a bare state (0).
BENCHMARK(BM_BlockCall_Lua)->Arg(1)->Arg(0)->ArgName("libs");

void BM_JsonGet(benchmark::State& state) {
  std::string doc = R"({"m":[)";
  for (int i = 0; i < 50; ++i) {
    if (i) doc += ',';
    doc += R"({"i":)" + std::to_string(i) + R"(,"n":"module )" + std::to_string(i) + R"(","up":123456,"fw":"1.2.3"})";
  }
  doc += R"(],"t":{"temp":21.5}})";
  const std::string script = "extern fn read(doc) {\nreturn json::get(doc, \"t.temp\")\n}\n";
  const auto image = compile(script.c_str());
  halang::vm::Vm vm;
  for (auto _ : state) {
    std::vector<Value> args;
    args.push_back(Value::from_str(doc).value());
    auto r = vm.call(image, "read", std::move(args));
    benchmark::DoNotOptimize(r.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonGet);

}  // namespace

BENCHMARK_MAIN();

// Compile speed of block scripts against Lua's luaL_loadbuffer of the same programs, and the
// run time of compiled scripts (script-function calls, text work, map and array work) against
// the same programs in Lua.

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "halang/compiler/compiler.hpp"
#include "halang/core/vm.hpp"

namespace {

// One block-sized function, in the block-script language and in Lua.
std::string block_function_halang(int n) {
  // The number goes into both the function's name and the constant it compares with, so no two
  // generated functions share the same text. With (10, 2), i = 0, 3, 6 and 9 add 36 and the other
  // six steps take 6, giving total 30; n is 4, so block_0 adds it and returns 36, while block_30
  // finds total equal to its constant and returns 32.
  const std::string id = std::to_string(n);
  return "extern fn block_" + id +
         "(a, b) {\n"
         "total = 0\n"
         "i = 0\n"
         "while (i < a) {\n"
         "if (i % 3 == 0) {\n"
         "total += i * 2\n"
         "} else {\n"
         "total -= 1\n"
         "}\n"
         "i += 1\n"
         "}\n"
         "s = str::fmt(\"v{}\", total)\n"
         "m = map::new()\n"
         "map::put(m, s, total)\n"
         "arr = array::new(1, 2, 3)\n"
         "array::append(arr, b)\n"
         "n = array::len(arr)\n"
         "if (n > 3 and total != " +
         id +
         ") {\n"
         "total = total + n\n"
         "}\n"
         "return total + b\n"
         "}\n";
}

// Keeps the same 22 lines, statement by statement, as the block-script text, because big_script
// counts lines with one figure for both languages. A statement added on one side needs its partner
// here, or the two compile timings stop describing the same program.
std::string block_function_lua(int n) {
  const std::string id = std::to_string(n);
  return "function block_" + id +
         "(a, b)\n"
         "local total = 0\n"
         "local i = 0\n"
         "while i < a do\n"
         "if i % 3 == 0 then\n"
         "total = total + i * 2\n"
         "else\n"
         "total = total - 1\n"
         "end\n"
         "i = i + 1\n"
         "end\n"
         "local s = string.format(\"v%d\", total)\n"
         "local m = {}\n"
         "m[s] = total\n"
         "local arr = {1, 2, 3}\n"
         "arr[#arr + 1] = b\n"
         "local n = #arr\n"
         "if n > 3 and total ~= " +
         id +
         " then\n"
         "total = total + n\n"
         "end\n"
         "return total + b\n"
         "end\n";
}

// About 5,000 lines: block-sized functions one after the other.
std::string big_script(bool lua) {
  std::string s;
  int lines = 0;
  for (int n = 0; lines < 5000; ++n) {
    s += lua ? block_function_lua(n) : block_function_halang(n);
    // Must equal the number of newlines in each block function. At 22, 227 functions give 4,994
    // lines, so the loop adds one more and stops at 228 functions and 5,016 lines.
    lines += 22;
  }
  return s;
}

std::vector<std::string> block_scripts(bool lua) {
  std::vector<std::string> out;
  for (int n = 0; n < 200; ++n) {
    std::string s = lua ? block_function_lua(n) : block_function_halang(n);
    // Adds a top-level call, so each script has a main part to compile besides the function. The
    // compile benchmarks never execute this call.
    s += lua ? "local r = block_" + std::to_string(n) + "(10, 2)\n" : "r = block_" + std::to_string(n) + "(10, 2)\n";
    out.push_back(std::move(s));
  }
  return out;
}

// One compiler object serves all scripts and iterations, so its construction stays outside the
// measured loop. One iteration compiles the whole list.
void compile_halang(benchmark::State& state, const std::vector<std::string>& scripts) {
  halang::compiler::Compiler compiler;
  std::size_t bytes = 0;
  for (const auto& s : scripts) bytes += s.size();
  for (auto _ : state) {
    for (const auto& s : scripts) {
      auto image = compiler.compile(s);
      // An empty image is how a failed compile shows itself; the reason is then read from the
      // compiler, and the benchmark ends as skipped instead of reporting a time for failed work.
      if (image.empty()) {
        state.SkipWithError(compiler.result_text().c_str());
        return;
      }
      benchmark::DoNotOptimize(image.data());
    }
  }
  // The rate is in source bytes, and the two languages spell the same program with different
  // lengths. Compare the times per iteration for equal work, and the byte rates for equal amounts
  // of text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void compile_lua(benchmark::State& state, const std::vector<std::string>& scripts) {
  lua_State* L = luaL_newstate();
  std::size_t bytes = 0;
  for (const auto& s : scripts) bytes += s.size();
  for (auto _ : state) {
    for (const auto& s : scripts) {
      // Loading compiles the text and leaves one value on the Lua stack: the function on success,
      // the error message on failure. The function is not called.
      if (luaL_loadbuffer(L, s.data(), s.size(), "block") != LUA_OK) {
        // The message belongs to the Lua state, so it has to be handed over before the state is
        // closed.
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
      }
      // Drops the compiled function; otherwise the stack would grow by one entry per script.
      lua_pop(L, 1);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  lua_close(L);
}

// The braces make a list of one script. The text is built as an argument, before the timed loop
// begins.
void BM_Compile5000Lines_Halang(benchmark::State& state) { compile_halang(state, {big_script(false)}); }
void BM_Compile5000Lines_Lua(benchmark::State& state) { compile_lua(state, {big_script(true)}); }
void BM_Compile200Blocks_Halang(benchmark::State& state) { compile_halang(state, block_scripts(false)); }
void BM_Compile200Blocks_Lua(benchmark::State& state) { compile_lua(state, block_scripts(true)); }

BENCHMARK(BM_Compile5000Lines_Halang)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compile5000Lines_Lua)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compile200Blocks_Halang)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compile200Blocks_Lua)->Unit(benchmark::kMicrosecond);

// Run benchmarks: the same program in both languages; each iteration is one whole run.

const char* const kCallLoopHalang =
    "fn add(a, b) {\nreturn a + b\n}\n"
    "s = 0\ni = 0\n"
    "while (i < 100000) {\ns = add(s, i)\ni += 1\n}\n";
const char* const kCallLoopLua =
    "local function add(a, b) return a + b end\n"
    "local s = 0 local i = 0\n"
    "while i < 100000 do s = add(s, i) i = i + 1 end\n";

const char* const kTextHalang =
    "s = \"\"\ni = 0\n"
    "while (i < 2000) {\ns = str::concat(s, \"ab\")\ni += 1\n}\n"
    "n = str::count(s, \"ba\")\n"
    "t = str::replace(s, \"ab\", \"x\")\n"
    "m = str::len(t)\n"
    "k = 0\n"
    "while (k < 2000) {\nu = str::fmt(\"item {} of {}\", k, m)\nk += 1\n}\n";
// Counting is done by replacing "ba" with itself and taking gsub's second result, the number of
// matches. The text is 2,000 times "ab", so "ba" occurs 1,999 times, and after the second
// replacement m is 2,000.
const char* const kTextLua =
    "local s = \"\" local i = 0\n"
    "while i < 2000 do s = s .. \"ab\" i = i + 1 end\n"
    "local _, n = string.gsub(s, \"ba\", \"ba\")\n"
    "local t = string.gsub(s, \"ab\", \"x\")\n"
    "local m = #t\n"
    "local k = 0\n"
    "while k < 2000 do local u = string.format(\"item %d of %d\", k, m) k = k + 1 end\n";

// Each key is formatted once for the put and again for the get, so text formatting is part of this
// timing. The final sum is 49,995,000 from the array plus 499,500 from the map.
const char* const kCollectionsHalang =
    "a = array::new()\ni = 0\n"
    "while (i < 10000) {\narray::append(a, i)\ni += 1\n}\n"
    "sum = 0\ni = 0\n"
    "while (i < 10000) {\nsum += array::get_at(a, i)\ni += 1\n}\n"
    "m = map::new()\ni = 0\n"
    "while (i < 1000) {\nmap::put(m, str::fmt(\"k{}\", i), i)\ni += 1\n}\n"
    "i = 0\n"
    "while (i < 1000) {\nsum += map::get(m, str::fmt(\"k{}\", i))\ni += 1\n}\n";
// Lua sequences start at 1, so the value i is read back from a[i + 1].
const char* const kCollectionsLua =
    "local a = {} local i = 0\n"
    "while i < 10000 do a[#a + 1] = i i = i + 1 end\n"
    "local sum = 0 i = 0\n"
    "while i < 10000 do sum = sum + a[i + 1] i = i + 1 end\n"
    "local m = {} i = 0\n"
    "while i < 1000 do m[string.format(\"k%d\", i)] = i i = i + 1 end\n"
    "i = 0\n"
    "while i < 1000 do sum = sum + m[string.format(\"k%d\", i)] i = i + 1 end\n";

// The machine benchmark's loops, compiled from script text instead of assembled by hand.
const char* const kIntLoopHalang = "i = 0\nwhile (i < 10000000) {\ni = i + 1\n}\n";
const char* const kIntLoopLua = "local i = 0\nwhile i < 10000000 do i = i + 1 end\n";
// x runs 0, 1.25, 1.875 and on towards 2.5, so the values stay finite and ordinary however many
// steps are made.
const char* const kDoubleHalang = "x = 0.0\ni = 0\nwhile (i < 1000000) {\nx = x * 0.5 + 1.25\ni = i + 1\n}\n";
const char* const kDoubleLua = "local x = 0.0\nlocal i = 0\nwhile i < 1000000 do x = x * 0.5 + 1.25 i = i + 1 end\n";

// Compiles once, outside the timed loop, then runs the same image on one machine. The image is
// passed as bytes each time, so whatever the machine does to load it counts in the result.
void run_halang(benchmark::State& state, const char* script) {
  halang::compiler::Compiler compiler;
  const auto compiled = compiler.compile(script);
  if (compiled.empty()) {
    state.SkipWithError(compiler.result_text().c_str());
    return;
  }
  const std::vector<std::uint8_t> image(compiled.begin(), compiled.end());
  halang::core::Vm vm;
  halang::core::RunLimits limits;
  limits.instruction_budget = UINT64_MAX;  // the long loops run more than the default budget
  vm.set_limits(limits);
  for (auto _ : state) {
    const auto status = vm.run(image);
    if (status != 0) {
      state.SkipWithError(("run status " + std::to_string(status)).c_str());
      return;
    }
  }
}

void run_lua(benchmark::State& state, const char* script) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // The compiled chunk stays at the bottom of the stack for the whole benchmark, so compiling is
  // not timed.
  if (luaL_loadstring(L, script) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  for (auto _ : state) {
    // lua_pcall removes the function it calls, so a copy is pushed for each run. With no results
    // requested, the stack is back to the one chunk afterwards.
    lua_pushvalue(L, -1);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      // Leaves the loop rather than the function, so that the state is still closed below.
      break;
    }
  }
  lua_close(L);
}

void BM_CallLoop_Halang(benchmark::State& state) { run_halang(state, kCallLoopHalang); }
void BM_CallLoop_Lua(benchmark::State& state) { run_lua(state, kCallLoopLua); }
void BM_TextWork_Halang(benchmark::State& state) { run_halang(state, kTextHalang); }
void BM_TextWork_Lua(benchmark::State& state) { run_lua(state, kTextLua); }
void BM_Collections_Halang(benchmark::State& state) { run_halang(state, kCollectionsHalang); }
void BM_Collections_Lua(benchmark::State& state) { run_lua(state, kCollectionsLua); }

void BM_CompiledIntLoop_Halang(benchmark::State& state) { run_halang(state, kIntLoopHalang); }
void BM_CompiledIntLoop_Lua(benchmark::State& state) { run_lua(state, kIntLoopLua); }
void BM_CompiledDoubleArith_Halang(benchmark::State& state) { run_halang(state, kDoubleHalang); }
void BM_CompiledDoubleArith_Lua(benchmark::State& state) { run_lua(state, kDoubleLua); }

BENCHMARK(BM_CompiledIntLoop_Halang)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompiledIntLoop_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompiledDoubleArith_Halang)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompiledDoubleArith_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallLoop_Halang)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallLoop_Lua)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextWork_Halang)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextWork_Lua)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Collections_Halang)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Collections_Lua)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Block descriptors on any input: the definition's validation (schema, records, the rules of
// its group), the locale reader, and the library loader over a block directory made of the
// input's parts. Each gives a descriptor or an error text, never a crash.
//
// Input: the definition text, then optionally "\n--- locale\n" and a locale file, then
// optionally "\n--- code\n" and the script.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "commons/descriptors/block.hpp"
#include "commons/descriptors/block/repo.hpp"
#include "testing/temp_dir.hpp"

namespace block = commons::descriptors::block;
namespace fs = std::filesystem;

namespace {

// One library root per process, emptied and refilled for every input.
const fs::path& root() {
  static const halvane::testing::TempDir dir;
  return dir.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view code = "fn on_init() {\n}\n";
  std::string_view locale = R"({"name":"Block","description":"","inputs":{},"outputs":{},"variables":{}})";
  if (auto at = input.find("\n--- code\n"); at != std::string_view::npos) {
    code = input.substr(at + 10);
    input = input.substr(0, at);
  }
  if (auto at = input.find("\n--- locale\n"); at != std::string_view::npos) {
    locale = input.substr(at + 12);
    input = input.substr(0, at);
  }
  const std::string_view definition = input;

  auto checked = block::validate_definition(definition);
  if (!checked.ok() && checked.error().empty()) std::abort();
  (void)block::parse_definition(definition);
  (void)block::parse_locales(locale);

  fs::remove_all(root() / "provider");
  const fs::path dir = root() / "provider" / "1" / "block";
  halvane::testing::write_file(dir / "definition.json", std::string(definition));
  halvane::testing::write_file(dir / "code.hlvn", std::string(code));
  halvane::testing::write_file(dir / "en.json", std::string(locale));
  for (bool lenient : {false, true}) {
    auto loaded = block::repo::load_blocks(root(), lenient);
    if (!loaded.ok() && loaded.error().empty()) std::abort();
  }
  return 0;
}

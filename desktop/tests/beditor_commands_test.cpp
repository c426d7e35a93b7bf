/*
 * Runs the block editor's compile, check and save functions against a temporary blocks folder and
 * compares results, error texts and the files on disk byte for byte. Tests start from one valid
 * descriptor and change a single part of it, so a refusal points at that part. Saves go through a
 * fixture that keeps one descriptor repository per test, which lets a test compare what is in
 * memory with what was written. A second, fresh repository stands for a restart of the program.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/json/value.hpp"
#include "commons/logger/testing.hpp"
#include "desktop/beditor/interface.hpp"
#include "desktop/tests/settings_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = commons::json;
using namespace hlvn::beditor::interface;
using commons::descriptors::block::LogicBlockDescriptorId;
using commons::descriptors::block::LogicBlockDescriptorVariableType;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using commons::logic::repo::descriptors::DescriptorRepository;
using halvane::testing::read_file;

// Has to compile, since saving refuses a script that does not; the tests also expect it back
// unchanged from disk and from the repository.
const std::string kScript = "extern fn on_input() {\n  register::set(input::value())\n}\n";

LogicBlockDescriptor relay_block() {
  LogicBlockDescriptor d;
  d.name = "My Block";
  d.group = LogicBlockType::Output;
  d.io_type = LogicBlockIOType::Register;
  // The register ids are out of order on purpose: the saved definition lists them as 1, 3, 5.
  d.io_register_filters = {{3, {5, 1, 3}}};
  commons::descriptors::block::LogicBlockDescriptorIO on;
  on.abbrev = "On";
  on.variable.id = "on";
  on.variable.kind = LogicBlockDescriptorVariableType::Boolean;
  on.variable.default_ = "false";
  on.variable.min = "";  // as the editor sends an empty field
  d.inputs = {on};
  d.locales["en"] = {"Mine", {{"on", "On", "Switch"}}, {}, {}, {}};
  return d;
}

// Every regular file below `dir`, relative to it.
std::vector<std::string> files_below(const fs::path& dir) {
  // A missing folder gives an empty list, so callers can ask before anything has been saved. Only
  // regular files count; a stray empty directory would go unnoticed.
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
  }
  // Directory iteration has no fixed order; without sorting, the comparisons with literal lists
  // would depend on the file system.
  std::sort(out.begin(), out.end());
  return out;
}

// blocks_dir is built from the base fixture's temporary folder, which exists by then because bases
// are constructed before members. The folder itself is not created here, only named in the
// settings by SetUp.
struct BlockEditorCommands : halvane::testing::SettingsFixture {
  fs::path blocks_dir = tmp / "my-blocks";
  SharedDescriptors repo = make_repo();

  // Gives a repository over a default configuration. Nothing is loaded from blocks_dir, so what a
  // test finds in it came from a save or from its own load_local call.
  SharedDescriptors make_repo() {
    auto config = commons::config::Config::create(std::nullopt);
    EXPECT_TRUE(config.ok());
    auto shared = std::make_shared<commons::RwLock<commons::config::Config>>(std::move(config).value());
    return std::make_shared<commons::RwLock<DescriptorRepository>>(shared);
  }
  void SetUp() override { put("settings.dir.blocks", blocks_dir.string()); }

  // Each call makes a new editor over the same repo, so the results of earlier saves stay visible
  // to later ones. The defaults describe a save that succeeds; a test overrides just the argument
  // it is about.
  Result<void, Error> save(LogicBlockDescriptor d, std::string provider = "acme", std::uint32_t version = 3,
                           std::string code = kScript) {
    BlocksEditor editor(repo);
    return save_block(settings, editor, std::move(provider), version, std::move(d), std::move(code));
  }
};

TEST_F(BlockEditorCommands, CompileCodeAnswersZeroOrTheHalangProblem) {
  auto ok = compile_code(kScript);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 0);

  struct Case {
    std::string source;
    std::string logged;
    std::string json;
  };
  // The third source needs its explicit length of 7: built from the bare literal, the string would
  // end at the NUL and become the valid-looking "x = 1". The NUL has index 5, which is the
  // position in the logged text. It is reported with code 0, while the other two carry their
  // Halang codes, 203 and 110.
  const std::vector<Case> cases = {
      {"x = (\n", "Error compiling code: syntax error [203] at 1:1",
       R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":500,"detail":null,"instance":4,"code":203}})"},
      {"x = 5 / 0\n", "Error compiling code: compile error [110]",
       R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":500,"detail":null,"instance":4,"code":110}})"},
      {std::string("x = 1\0y", 7), "Error compiling code: nul byte found in provided data at position: 5",
       R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":500,"detail":null,"instance":4,"code":0}})"},
  };
  for (const auto& c : cases) {
    // A new capture for every case keeps the records apart, so the size check proves that one
    // failure logs exactly one line.
    commons::logger::testing::Capture log;
    auto r = compile_code(c.source);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_json(), c.json);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, c.logged);
    EXPECT_EQ(log.records()[0].target, "hlvn::beditor::interface");
  }
}

TEST_F(BlockEditorCommands, CheckValidatesTheDescriptorAsWritten) {
  EXPECT_TRUE(check_block_descriptor(relay_block()).ok());
  // The check accepts a descriptor without locales, although saving the same one is refused with
  // "Locales not found".
  LogicBlockDescriptor no_locales = relay_block();
  no_locales.locales.clear();
  EXPECT_TRUE(check_block_descriptor(no_locales).ok());

  LogicBlockDescriptor bad_min = relay_block();
  // The kind becomes Number so that min is read as a number, and the default becomes "1" so that
  // the old "false" cannot be what fails.
  bad_min.inputs[0].variable.kind = LogicBlockDescriptorVariableType::Number;
  bad_min.inputs[0].variable.default_ = "1";
  bad_min.inputs[0].variable.min = "x";
  auto r = check_block_descriptor(bad_min);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Error::other("invalid float literal"));

  LogicBlockDescriptor no_filters = relay_block();
  // io_type is still Register, which is what makes the missing filters an error.
  no_filters.io_register_filters.clear();
  EXPECT_EQ(check_block_descriptor(no_filters).error(),
            Error::other("ioRegisterFilters must be present when ioType is 'register'"));
}

TEST_F(BlockEditorCommands, SavedBlockIsWrittenAndFoundAgainUnderTheSameIdentity) {
  auto r = save(relay_block());
  ASSERT_TRUE(r.ok()) << r.error().display();

  // The path is blocks, provider, version, then the directory name made from the block's name: "My
  // Block" becomes my_block.
  const fs::path dir = blocks_dir / "blocks/acme/3/my_block";
  EXPECT_EQ(files_below(blocks_dir),
            (std::vector<std::string>{"blocks/acme/3/my_block/code.hlvn", "blocks/acme/3/my_block/definition.json",
                                      "blocks/acme/3/my_block/en.json"}));
  EXPECT_EQ(read_file(dir / "code.hlvn"), kScript);
  // The comparison is exact, so key order and indentation matter too. The empty min of the input
  // is left out instead of written as "", and the locale texts are absent because they go to
  // en.json.
  EXPECT_EQ(read_file(dir / "definition.json"), R"({
  "state": [],
  "name": "My Block",
  "group": "output",
  "ioType": "register",
  "ioRegisterFilters": [
    {
      "moduleId": 3,
      "registerIds": [
        1,
        3,
        5
      ]
    }
  ],
  "inputs": [
    {
      "abbrev": "On",
      "id": "on",
      "type": "BOOLEAN",
      "default": "false",
      "values": []
    }
  ],
  "outputs": [],
  "config": []
})");
  EXPECT_EQ(read_file(dir / "en.json"), R"({
  "description": "Mine",
  "inputs": [
    {
      "id": "on",
      "name": "On",
      "description": "Switch"
    }
  ],
  "outputs": [],
  "config": [],
  "state": []
})");

  // The identity uses the directory name my_block, not the display name "My Block"; a lookup with
  // the latter would be a different id.
  const LogicBlockDescriptorId id{"acme", "my_block", 3};
  {
    auto stored = repo->read()->values();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].local);
    EXPECT_EQ(stored[0].block.descriptor.id, id);
  }

  // After a restart the loader finds the block under the same identity.
  SharedDescriptors fresh = make_repo();
  // The fresh repository can know the block only from the files, so finding it shows that the path
  // alone is enough to rebuild provider, name and version.
  fresh->write()->load_local(blocks_dir);
  auto entry = fresh->read()->get_entry(id);
  ASSERT_TRUE(entry.has_value());
  // Compares the whole descriptor, so a field that is changed on writing or reading but not in
  // memory fails here.
  EXPECT_EQ(entry->descriptor, repo->read()->get_entry(id)->descriptor);
  EXPECT_EQ(entry->code, kScript);
}

TEST(BlockDirectoryName, IsTheNameFullyLowerCasedWithSpacesAsUnderscores) {
  const std::pair<std::string, std::string> cases[] = {
      {"My Block", "my_block"},
      {"  Two  Spaces ", "__two__spaces_"},
      // A word-final capital sigma takes the final form; inside a word the medial one.
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2"},
      {"\u039f\u0394\u039f\u03a3 \u0391", "\u03bf\u03b4\u03bf\u03c2_\u03b1"},
      // Capital I with dot above: "i" and a combining dot, whatever the language.
      {"\u0130stanbul", "i\u0307stanbul"},
      {"\u00c4RGER \u00dcBER \u00c9T\u00c9", "\u00e4rger_\u00fcber_\u00e9t\u00e9"},
      {"\u0424\u0418\u041b\u042c\u0422\u0420", "\u0444\u0438\u043b\u044c\u0442\u0440"},
      {"\U00010400 Deseret", "\U00010428_deseret"},
      {"already lower_7", "already_lower_7"},
      {"", ""},
      // A NUL stays where it was (such a name is refused as a directory name later).
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& [name, dir] : cases) EXPECT_EQ(block_dir_name(name), dir) << name;
}

TEST_F(BlockEditorCommands, SavingAgainReplacesTheBlockAndKeepsOtherLanguages) {
  ASSERT_TRUE(save(relay_block()).ok());
  const fs::path dir = blocks_dir / "blocks/acme/3/my_block";
  // Written by hand, not through save, to stand for a translation that the saved descriptor knows
  // nothing about.
  halvane::testing::write_file(dir / "pl.json", R"({"description":"Mój"})");

  LogicBlockDescriptor changed = relay_block();
  changed.locales["en"].description = "Changed";
  ASSERT_TRUE(save(changed, "acme", 3, "extern fn on_input() {\n}\n").ok());
  // The exact list shows both that pl.json survives and that the replacement leaves no extra files
  // behind.
  EXPECT_EQ(files_below(dir), (std::vector<std::string>{"code.hlvn", "definition.json", "en.json", "pl.json"}));
  EXPECT_EQ(read_file(dir / "code.hlvn"), "extern fn on_input() {\n}\n");
  EXPECT_NE(read_file(dir / "en.json").find("\"Changed\""), std::string::npos);
  EXPECT_EQ(read_file(dir / "pl.json"), R"({"description":"Mój"})");
  // The copy in memory must be replaced along with the files, or the old script would stay in use
  // until a restart.
  EXPECT_EQ(repo->read()->get_code({"acme", "my_block", 3}), "extern fn on_input() {\n}\n");
}

TEST_F(BlockEditorCommands, RefusedSavesWriteNothing) {
  ASSERT_TRUE(save(relay_block(), "acme", 1).ok());
  // Taken over the whole temporary folder, not just blocks_dir, so a file that lands outside the
  // blocks folder is noticed too. The list holds paths only, not contents.
  const auto before = files_below(tmp.path());

  const auto named = [](std::string name) {
    LogicBlockDescriptor d = relay_block();
    d.name = std::move(name);
    return d;
  };
  // Clears the valid "en" entry first, leaving the given key as the only language and the only
  // possible cause of a refusal.
  const auto language = [](std::string key) {
    LogicBlockDescriptor d = relay_block();
    d.locales.clear();
    d.locales[key] = {"x", {}, {}, {}, {}};
    return d;
  };
  LogicBlockDescriptor no_locales = relay_block();
  no_locales.locales.clear();

  struct Case {
    std::string what;
    LogicBlockDescriptor descriptor;
    std::string provider;
    std::string code;
    std::string message;  // "" where any clear text will do
  };
  // The language cases bracket the length limit: 17 letters are refused here, and 16 are accepted
  // after the loop. The compile message names the block as provider, directory name and version,
  // the 3 coming from the save call below.
  const std::vector<Case> cases = {
      {"provider ..", relay_block(), "..", kScript, ""},
      {"provider .", relay_block(), ".", kScript, ""},
      {"empty provider", relay_block(), "", kScript, ""},
      {"provider with /", relay_block(), "a/b", kScript, ""},
      {"provider with \\", relay_block(), "a\\b", kScript, ""},
      {"name with /", named("../../x"), "acme", kScript, ""},
      {"name ..", named(".."), "acme", kScript, ""},
      {"name with NUL", named(std::string("a\0b", 3)), "acme", kScript, ""},
      {"name with a line feed", named("a\nb"), "acme", kScript, ""},
      {"language ../en", language("../en"), "acme", kScript, ""},
      {"language of 17 letters", language("abcdefghijklmnopq"), "acme", kScript, ""},
      {"empty language", language(""), "acme", kScript, ""},
      {"no locales", no_locales, "acme", kScript, "Locales not found"},
      {"script that does not compile", relay_block(), "acme", "x = (\n", "Error compiling script [acme:my_block:3]"},
  };
  // The refused saves use version 3 while the accepted one used version 1, so a file written by
  // mistake would add a new path to the list instead of overwriting an old one.
  for (const auto& c : cases) {
    auto r = save(c.descriptor, c.provider, 3, c.code);
    ASSERT_FALSE(r.ok()) << c.what;
    // Must stop the test on failure, because text() is dereferenced just below.
    ASSERT_TRUE(r.error().is_other()) << c.what;
    if (c.message.empty()) {
      EXPECT_FALSE(r.error().text()->empty()) << c.what;
    } else {
      EXPECT_EQ(*r.error().text(), c.message) << c.what;
    }
    EXPECT_EQ(files_below(tmp.path()), before) << c.what;
  }
  // Still the one block from the start: a refused save must not enter the repository either.
  EXPECT_EQ(repo->read()->values().size(), 1u);
  EXPECT_TRUE(save(language("abcdefghijklmnop"), "acme", 16).ok()) << "a 16-letter language key is fine";

  // Without the setting nothing is written either.
  ASSERT_TRUE(sqlite->remove("settings.dir.blocks").ok());
  // Version 7 has not been used before, so the absence of its folder shows that this call wrote
  // nothing. The earlier blocks are still on disk and would not tell.
  auto r = save(relay_block(), "acme", 7);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Error::other("Blocks directory not found"));
  EXPECT_FALSE(fs::exists(blocks_dir / "blocks/acme/7"));
}

}  // namespace

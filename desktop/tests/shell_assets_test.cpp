/*
 * Tests how the interface files built into the program are found, matched to requests, typed and
 * unpacked. The fixture packs a few small files with Brotli and arranges them through
 * plan_table(), so lookups can be checked against known content. A request goes through
 * resolve_request(), which picks an entry, and decompress() then restores the bytes of that entry.
 * The last test makes the same calls on the table that embedded_ui() returns.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/shell/assets.hpp"
#include "desktop/shell/embedded_ui.hpp"
#include "desktop/shell/siphash.hpp"

namespace hlvn::shell {
namespace {

// A small table built the way the generator builds the real one.
class Fixture {
 public:
  explicit Fixture(std::vector<std::pair<std::string, std::string>> files) : files_(std::move(files)) {
    std::vector<std::string> paths;
    for (auto& [path, content] : files_) {
      paths.push_back(path);
      std::string packed(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
      // On the way in, size is the room in the buffer; the encoder replaces it with the number of
      // bytes written, and the buffer is cut to that.
      std::size_t size = packed.size();
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                            reinterpret_cast<std::uint8_t*>(packed.data()));
      packed.resize(size);
      packed_.push_back(std::move(packed));
    }
    auto plan = plan_table(paths, 0xb33780d1db3dcb27ULL);
    EXPECT_TRUE(plan.has_value());
    displacements_ = plan->displacements;
    // Entries hold bare pointers into files_ and packed_, so they are filled only once both are
    // complete. While packed_ grows its strings can move, and a short string keeps its bytes
    // inside the object, so an address taken earlier would go stale.
    entries_.resize(files_.size());
    // The plan decides the slot: file i goes to slot_of[i], so the entries do not follow the order
    // of the files.
    for (std::size_t i = 0; i < files_.size(); ++i)
      entries_[plan->slot_of[i]] = EmbeddedFile{files_[i].first.data(), files_[i].first.size(),
                                                reinterpret_cast<const unsigned char*>(packed_[i].data()),
                                                packed_[i].size(), files_[i].second.size()};
    table_ = FileTable{plan->key, displacements_, entries_};
  }
  const FileTable& table() const { return table_; }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<std::string> packed_;
  std::vector<Displacement> displacements_;
  std::vector<EmbeddedFile> entries_;
  FileTable table_;
};

// The result is built directly in the caller's variable. A copied Fixture would have entries that
// still point into the strings of the first one. The font and the icon give their lengths because
// their content has zero bytes, at which a plain literal would end.
Fixture site() {
  return Fixture({
      {"/index.html", "<!DOCTYPE html><div id=\"__nuxt\"></div>"},
      {"/200.html", "two hundred"},
      {"/404.html", "four oh four"},
      {"/settings/index.html", "settings page"},
      {"/logic/index.html", "logic page"},
      {"/modules/index.html", "modules page"},
      {"/assets/BGzmqlEp.js", "export const x = 1;"},
      {"/assets/entry.CY1-m107.css", "body{}"},
      {"/fonts/Inter-VariableFont_opsz,wght.ttf", std::string("\0\1\0\0\0font", 9)},
      {"/favicon.ico", std::string("\0\0\1\0icon", 8)},
      {"/logo.png", "\x89PNG\r\n\x1a\nrest"},
      {"/assets/builds/latest.json", "{\"id\":\"x\"}"},
  });
}

std::string served(const FileTable& t, std::string_view request) {
  const EmbeddedFile* f = resolve_request(t, request);
  return f ? std::string(f->path_view()) : "<none>";
}

TEST(SipHash, RoundFunctionMatchesThePublishedVectors) {
  // SipHash-2-4 with the key 00 01 .. 0f, from the reference implementation's vectors.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // The extra parentheses keep the macro from splitting its arguments at the comma in <2, 4>.
  EXPECT_EQ((siphash64<2, 4>(k0, k1, "")), 0x726fdb47dd0e0e31ULL);
  // The length is given because the first byte is zero. Fifteen bytes make one full word of 8 and
  // a tail of 7, the longest tail there can be.
  const std::string fifteen("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e", 15);
  EXPECT_EQ((siphash64<2, 4>(k0, k1, fifteen)), 0xa129ca6149be45e5ULL);
  const Hash128 h = siphash128<2, 4>(k0, k1, "");
  EXPECT_EQ(h.low, 0xe6a825ba047f81a3ULL);
  EXPECT_EQ(h.high, 0x930255c71472f66dULL);
}

TEST(EmbeddedFiles, EveryPathIsFoundAndANearMissIsNot) {
  Fixture f = site();
  for (const EmbeddedFile& e : f.table().entries) {
    const EmbeddedFile* found = find_file(f.table(), e.path_view());
    ASSERT_NE(found, nullptr) << e.path_view();
    EXPECT_EQ(found->path_view(), e.path_view());
  }
  // The match is exact: another case, a missing last letter and an empty path all give null.
  EXPECT_EQ(find_file(f.table(), "/Index.html"), nullptr);
  EXPECT_EQ(find_file(f.table(), "/index.htm"), nullptr);
  EXPECT_EQ(find_file(f.table(), ""), nullptr);
}

TEST(EmbeddedFiles, RequestPathsFallBackToThePageDocuments) {
  Fixture f = site();
  // Besides the exact path, a name with .html added and the index.html of a directory can answer:
  // /200 gives /200.html and /settings gives /settings/index.html. Whatever matches nothing gets
  // /index.html, even a missing script, and also /modules/7 although /modules/index.html exists.
  // The path is percent-decoded first, so %2C finds the comma.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/settings", "/settings/index.html"},
      {"/settings/", "/settings/index.html"},
      {"/logic", "/logic/index.html"},
      {"/modules/7", "/index.html"},
      {"/200", "/200.html"},
      {"/404.html", "/404.html"},
      {"/assets/BGzmqlEp.js", "/assets/BGzmqlEp.js"},
      {"/fonts/Inter-VariableFont_opsz%2Cwght.ttf", "/fonts/Inter-VariableFont_opsz,wght.ttf"},
      {"/no/such/file.js", "/index.html"},
  };
  for (auto [request, path] : cases) EXPECT_EQ(served(f.table(), request), path) << request;
}

TEST(EmbeddedFiles, PercentDecodingKeepsBrokenEscapes) {
  EXPECT_EQ(percent_decode("a%2Cb%2c"), "a,b,");
  EXPECT_EQ(percent_decode("100%"), "100%");
  // A percent sign without two hex digits after it stays as it is, whether the digits are wrong or
  // the text ends too soon.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
}

TEST(EmbeddedFiles, ContentTypesComeFromTheBytesThenTheExtension) {
  const std::pair<const char*, const char*> by_extension[] = {
      {"/index.html", "text/html"},
      {"/assets/a.js", "text/javascript"},
      {"/assets/a.css", "text/css"},
      {"/assets/builds/latest.json", "application/json"},
      {"/assets/p.svg", "image/svg+xml"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/logo.png", "image/png"},
      {"/fonts/Play-Bold.ttf", "application/font-sfnt"},
      {"/assets/p.woff", "application/font-woff"},
      {"/assets/p.woff2", "application/font-woff"},
      {"/assets/p.eot", "application/octet-stream"},
      {"/README", "application/octet-stream"},
  };
  // The body has no known signature, so the extension decides. An extension without a type of its
  // own, such as .eot, and a name without any both give application/octet-stream.
  for (auto [path, type] : by_extension) EXPECT_EQ(content_type(path, "plain text"), type) << path;
  // These paths have no extension, so the type can only come from the first bytes.
  EXPECT_EQ(content_type("/picture", "\x89PNG\r\n\x1a\n...."), "image/png");
  EXPECT_EQ(content_type("/font", "wOF2...."), "application/font-woff");
}

TEST(EmbeddedFiles, DecompressionGivesTheFileAndRefusesDamage) {
  Fixture f = site();
  const EmbeddedFile* page = find_file(f.table(), "/settings/index.html");
  ASSERT_NE(page, nullptr);
  auto body = decompress(*page);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, "settings page");

  // Copies are altered, so the table stays intact. Half of the packed bytes is a stream that
  // breaks off early.
  EmbeddedFile truncated = *page;
  truncated.data_size /= 2;
  EXPECT_FALSE(decompress(truncated).ok());
  EmbeddedFile wrong_size = *page;
  // The stream is whole here and gives 13 bytes, but the entry now claims 14, so the size has to
  // be compared as well.
  wrong_size.original_size += 1;
  EXPECT_FALSE(decompress(wrong_size).ok());
}

TEST(EmbeddedFiles, APlanRefusesRepeatedPaths) {
  const std::vector<std::string> paths{"/a", "/b", "/a"};
  // Equal paths hash alike under every key, so no plan could give them separate slots. An empty
  // list has no plan either.
  EXPECT_FALSE(plan_table(paths, 1).has_value());
  EXPECT_FALSE(plan_table({}, 1).has_value());
}

TEST(EmbeddedFiles, TheBuiltInterfaceIsCompleteAndServesItsRoutes) {
  const FileTable& ui = embedded_ui();
  ASSERT_GT(ui.entries.size(), 3u);
  for (const EmbeddedFile& e : ui.entries) {
    // Compared by address: the lookup must lead back to this very entry, not just to one with the
    // same path.
    ASSERT_EQ(find_file(ui, e.path_view()), &e) << e.path_view();
    ASSERT_TRUE(decompress(e).ok()) << e.path_view();
  }
  for (const char* page : {"/index.html", "/200.html", "/404.html"}) EXPECT_NE(find_file(ui, page), nullptr) << page;
  EXPECT_EQ(served(ui, "/"), "/index.html");
  EXPECT_EQ(served(ui, "/modules/7"), "/index.html");
  auto index = decompress(*find_file(ui, "/index.html"));
  ASSERT_TRUE(index.ok());
  EXPECT_NE(index->find("<div id=\"__nuxt\">"), std::string::npos);
  EXPECT_NE(index->find("id=\"teleports\""), std::string::npos);
  // The package version expected in shell_bridge_test.cpp is 0.5.5 too, so a new version has to
  // change both tests.
  EXPECT_NE(index->find("versionTag:\"0.5.5\""), std::string::npos);
}

}  // namespace
}  // namespace hlvn::shell

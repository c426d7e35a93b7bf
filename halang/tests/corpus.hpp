#pragma once
// The conformance corpus (halang/tests/corpus/*.txt): hand-written scripts with their compile
// result text and, where given, their image bytes, what a run with the standard host functions
// prints, and its run status.
//
// A case starts with "=== case NAME"; "--- script", "--- text", "--- image", "--- output" and
// "--- run" start its sections; lines starting with "# " are comments. Every line of a script or
// output section ends with a line feed.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/tests/dirs.hpp"

namespace halang::corpus {

struct CorpusCase {
  std::string file;
  std::string name;
  std::string script;
  std::string text;
  std::string image;  // the image section's tokens, unparsed
  bool has_image = false;
  std::string output;
  std::optional<std::uint32_t> run;
};

inline std::vector<CorpusCase> read_corpus(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<CorpusCase> cases;
  std::string line;
  std::string section;
  while (std::getline(in, line)) {
    if (line.rfind("=== case ", 0) == 0) {
      cases.push_back(CorpusCase{});
      cases.back().file = path.filename().string();
      cases.back().name = line.substr(9);
      section.clear();
      continue;
    }
    if (line.rfind("# ", 0) == 0) continue;
    if (line.rfind("--- ", 0) == 0) {
      section = line.substr(4);
      if (section == "image" && !cases.empty()) cases.back().has_image = true;
      continue;
    }
    if (cases.empty() || section.empty()) continue;  // header comments
    CorpusCase& c = cases.back();
    if (section == "script") {
      c.script += line + "\n";
    } else if (section == "text") {
      if (!line.empty()) c.text = line;
    } else if (section == "image") {
      c.image += line + "\n";
    } else if (section == "output") {
      c.output += line + "\n";
    } else if (section == "run" && !line.empty()) {
      std::uint32_t v = 0;
      std::from_chars(line.data(), line.data() + line.size(), v);
      c.run = v;
    }
  }
  return cases;
}

inline std::vector<CorpusCase> all_corpus_cases() {
  std::vector<CorpusCase> all;
  const std::filesystem::path dir = base::tests::source_dir() / "halang/tests/corpus";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".txt") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files)
    for (auto& c : read_corpus(f)) all.push_back(std::move(c));
  return all;
}

}  // namespace halang::corpus

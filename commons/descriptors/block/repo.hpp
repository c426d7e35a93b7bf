#pragma once
// Reading a block library: a directory tree root/provider/version/name/ in which every block
// directory holds "definition.json", "code.hlvn" and one locale file per language. Nothing is
// compiled and nothing on disk is changed.
//
// The walk is depth-first with every directory's entries in name order, so a load gives the
// same list on every machine. Symbolic links are not descended into; a link counts as the
// directory or file it points to only when its target lies inside the library root.

#include <filesystem>
#include <string>
#include <vector>

#include "commons/descriptors/block.hpp"
#include "commons/result.hpp"

namespace commons::descriptors::block::repo {

struct LoadedBlock {
  // Validated, with its identity taken from the directory names and the locale files merged in.
  LogicBlockDescriptor descriptor;
  // The whole content of "code.hlvn".
  std::string code;

  friend bool operator==(const LoadedBlock&, const LoadedBlock&) = default;
};

// Every block of the library under `root`, in walk order. A version directory's name is one or
// more ASCII digits, optionally after one "+", at most 4294967295. With `lenient` a bad block,
// a bad locale file or a missing file is skipped; the only failure left is a block directory
// that cannot be listed. Without it the first failure ends the load. A missing or empty root
// gives an empty list.
Result<std::vector<LoadedBlock>> load_blocks(std::filesystem::path root, bool lenient);

// The version number of a version directory's name, or none.
std::optional<std::uint32_t> parse_version(std::string_view name);

}  // namespace commons::descriptors::block::repo

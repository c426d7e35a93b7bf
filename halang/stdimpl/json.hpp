#pragma once
// `json::get` (json, path): the value at a dotted path in a JSON text, as a script value.
//
// Path: segments separated by '.', where "\." is a dot inside a segment and "\\" a backslash;
// the empty path is the whole document. An object segment is a member key (byte for byte), an
// array segment an index ("0", "+0" and "00" all name the first element). Objects, and arrays
// inside arrays, come back as compact JSON texts; nulls inside arrays are left out. Nesting
// deeper than 128 arrays or objects is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halang/core/status.hpp"
#include "halang/core/value.hpp"

namespace halang::stdimpl::json {

inline constexpr std::size_t kMaxDepth = 128;

// The segments of a path, or none when the path selects nothing by its form alone (a bad escape,
// an empty segment).
std::optional<std::vector<std::string>> split_path(std::string_view path);

core::Status get(std::uint8_t argc, core::Value* args, core::Value* ret, void* usr);

}  // namespace halang::stdimpl::json

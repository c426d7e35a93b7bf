#pragma once
// Block locale files: the texts of a block in one language ("en.json", "pl.json", ...),
// checked against their embedded schema before they are read.

#include <string_view>

#include "commons/descriptors/block.hpp"
#include "commons/json/value.hpp"
#include "commons/result.hpp"

namespace commons::descriptors::block::locales {

// The embedded JSON Schema (draft-07) of a locale file, parsed once on first use.
const json::Value& LOCALES_SCHEMA();

// The JSON reader's message for a syntax error, every schema error one line each
// (" at /pointer: message\n"), or the record reader's message; else the texts.
Result<LogicBlockLocales> validate_locales(std::string_view text);

}  // namespace commons::descriptors::block::locales

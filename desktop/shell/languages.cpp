/*
 * Turns locale names from the environment into a short list of language codes.
 * preferred_languages() passes each candidate through language_code(), and drops empty results and
 * repeats.
 */
#include "desktop/shell/languages.hpp"

#include <algorithm>

namespace hlvn::shell {

std::string language_code(std::string_view locale) {
  const std::string_view code = locale.substr(0, locale.find_first_of("_-.@"));
  // The cut above has already turned "C.UTF-8" into "C".
  if (code == "C" || code == "POSIX" || code.size() < 2 || code.size() > 3) return {};
  std::string out;
  for (const char ch : code) {
    const char lower = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    if (lower < 'a' || lower > 'z') return {};
    out.push_back(lower);
  }
  return out;
}

std::vector<std::string> preferred_languages(const EnvLookup& getenv) {
  std::vector<std::string> out;
  const auto add = [&out](std::string_view locale) {
    std::string code = language_code(locale);
    if (!code.empty() && std::find(out.begin(), out.end(), code) == out.end()) out.push_back(std::move(code));
  };
  if (const char* list = getenv("LANGUAGE")) {
    std::string_view rest = list;
    for (auto colon = rest.find(':'); colon != std::string_view::npos; colon = rest.find(':')) {
      add(rest.substr(0, colon));
      rest.remove_prefix(colon + 1);
    }
    add(rest);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    // The first variable with a value ends the search even if it names no language: with LC_ALL=C
    // and LANG=pl_PL, LANG is not read, and without LANGUAGE the result is "en".
    if (value && *value) {
      add(value);
      break;
    }
  }
  if (out.empty()) out.emplace_back("en");
  return out;
}

}  // namespace hlvn::shell

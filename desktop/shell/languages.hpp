#pragma once
// The interface language the user's environment asks for, handed to the web view as its
// preferred languages (the page reads them as navigator.language). Only the environment counts:
// whether the machine has the locale installed plays no part.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hlvn::shell {

// The language code of a locale name: "pl_PL.UTF-8" gives "pl", "de-AT" gives "de". Empty for
// "C", "POSIX" (with or without a code set) and for anything that is not a language code.
std::string language_code(std::string_view locale);

// The languages asked for, most wanted first and without repeats: the entries of LANGUAGE (a
// colon-separated list), then the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty. English when none asks for a language.
using EnvLookup = std::function<const char*(const char*)>;
std::vector<std::string> preferred_languages(const EnvLookup& getenv);

}  // namespace hlvn::shell

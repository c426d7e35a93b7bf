/*
 * Checks how the user's languages are worked out from locale settings. One table gives single
 * locale names to language_code(), the other gives whole environments to preferred_languages()
 * through a lookup callback, so no case has to change the process's own environment. An
 * environment that names no language falls back to English.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "desktop/shell/languages.hpp"

namespace hlvn::shell {
namespace {

// The part before the first separator counts, in lower case: EN_us.utf8 gives en. A single letter,
// a digit as in d3_DE, or the C and POSIX locales give an empty code.
TEST(ShellLanguages, LocaleNamesGiveTheirLanguageCode) {
  const std::pair<const char*, const char*> cases[] = {
      {"pl_PL.UTF-8", "pl"},
      {"de_DE@euro", "de"},
      {"de-AT", "de"},
      {"EN_us.utf8", "en"},
      {"fil_PH", "fil"},
      {"pl", "pl"},
      {"C", ""},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"", ""},
      {"x", ""},
      {"../de", ""},
      {"d3_DE", ""},
  };
  for (const auto& [locale, code] : cases) EXPECT_EQ(language_code(locale), code) << locale;
}

TEST(ShellLanguages, TheEnvironmentNamesTheLanguagesInItsOrder) {
  using Env = std::map<std::string, std::string>;
  const std::pair<Env, std::vector<std::string>> cases[] = {
      // LANGUAGE comes first, whatever the locale says.
      {{{"LANGUAGE", "pl"}, {"LANG", "C.UTF-8"}}, {"pl"}},
      {{{"LANGUAGE", "pl_PL:de::C"}, {"LC_ALL", "de_DE.UTF-8"}}, {"pl", "de"}},
      {{{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "C.UTF-8"}}, {"de"}},
      // The first of LC_ALL, LC_MESSAGES and LANG that is set decides, even when it is C.
      {{{"LC_ALL", "pl_PL.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, {"pl"}},
      {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, {"en"}},
      {{{"LC_ALL", ""}, {"LANG", "de_DE.UTF-8"}}, {"de"}},
      {{{"LANGUAGE", ""}, {"LANG", "pl_PL.UTF-8"}}, {"pl"}},
      {{}, {"en"}},
  };
  for (const auto& c : cases) {
    const auto& env = c.first;
    const auto& expected = c.second;
    // Like getenv, this gives null for an unset variable and an empty string for one set to
    // nothing; the table has both.
    const auto langs = preferred_languages([&env](const char* name) -> const char* {
      const auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(langs, expected) << (env.empty() ? "(empty)" : env.begin()->first + "=" + env.begin()->second);
  }
}

}  // namespace
}  // namespace hlvn::shell

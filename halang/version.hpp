#pragma once
// The version of the block-script language this build carries.

#include <string>

namespace halang {

inline constexpr int kVersionMajor = 13;
inline constexpr int kVersionMinor = 7;
inline constexpr int kVersionPatch = 0;

// "major.minor.patch" ("13.7.0").
std::string version();

}  // namespace halang

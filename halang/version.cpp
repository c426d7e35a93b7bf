/*
 * Joins the three version constants with dots on each call.
 */
#include "halang/version.hpp"

namespace halang {

std::string version() {
  return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." + std::to_string(kVersionPatch);
}

}  // namespace halang

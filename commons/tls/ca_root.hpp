#pragma once
// The built-in trust anchor: the development CA of this build, in DER form. It is public material;
// the client identity is never compiled in (it comes from the installation configuration).

#include <cstddef>
#include <span>

namespace commons::tls {

extern const unsigned char CA_ROOT[];
extern const std::size_t kCaRootLength;

inline std::span<const unsigned char> ca_root() { return {CA_ROOT, kCaRootLength}; }

}  // namespace commons::tls

#include "commons/descriptors/block.hpp"

#include <string_view>

std::size_t std::hash<commons::descriptors::block::LogicBlockDescriptorId>::operator()(
    const commons::descriptors::block::LogicBlockDescriptorId& id) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(id.provider);
  h ^= std::hash<std::string_view>{}(id.name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::uint32_t>{}(id.version) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

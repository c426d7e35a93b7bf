#pragma once
// The id of a module or of a hub: its id text, compared byte for byte. In JSON it is a plain
// string; its text form is the id unchanged. It sits below the modules' model, so that the hub's
// credentials (commons/tls/tokens.hpp) name their hub without a model; the modules call it
// `modules::ModuleId`.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "commons/json/json.hpp"

namespace commons {

class ModuleId {
 public:
  ModuleId() = default;
  explicit ModuleId(std::string id) : id_(std::move(id)) {}

  const std::string& str() const noexcept { return id_; }
  std::string_view view() const noexcept { return id_; }

  friend bool operator==(const ModuleId&, const ModuleId&) = default;
  friend auto operator<=>(const ModuleId&, const ModuleId&) = default;

 private:
  std::string id_;
};

namespace modules {
using commons::ModuleId;
}  // namespace modules

}  // namespace commons

template <>
struct std::hash<commons::ModuleId> {
  std::size_t operator()(const commons::ModuleId& id) const noexcept {
    return std::hash<std::string_view>{}(id.view());
  }
};

// In JSON a plain string; its diagnostic text is ModuleId("...").
template <>
struct commons::json::Codec<commons::ModuleId> : commons::json::StringWrapper<commons::ModuleId, "ModuleId"> {};

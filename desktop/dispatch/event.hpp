#pragma once
// The events the core pushes to the window, declared beside the code that raises them: each
// with its name and its payload's JSON form, which the window's declarations are written from.
// `desktop/dispatch/commands.cpp` lists them all beside the command rows.
//
//   inline constexpr dispatch::Event kIncidentEvent = dispatch::event<incident::Incident>("incident");
//   app->emit(std::string(kIncidentEvent.name), commons::json::to_json(incident));

#include <string_view>

#include "commons/json/shape.hpp"

namespace hlvn::dispatch {

struct Event {
  std::string_view name;
  commons::json::Shape (*payload)();
};

// An event whose payload is the JSON form of P.
template <class P>
constexpr Event event(std::string_view name) {
  return {name, &commons::json::shape_of<P>};
}

}  // namespace hlvn::dispatch

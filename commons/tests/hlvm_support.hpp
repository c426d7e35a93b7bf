#pragma once
// Helpers shared by the block-run tests: descriptors built in code, tiny scripts compiled on the
// spot, stand-ins for the operation-mode and schedule services, and one block ready to run.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commons/descriptors/block.hpp"
#include "commons/hlvm/hlvm.hpp"
#include "commons/hlvm/services.hpp"
#include "commons/logic/state.hpp"
#include "halang/lib.hpp"
#include "testing/logic_fixture.hpp"

namespace halvane::testing {

using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorIO;
using commons::descriptors::block::LogicBlockDescriptorVariable;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using VarType = commons::descriptors::block::LogicBlockDescriptorVariableType;
using commons::descriptors::varval::Number;
using commons::descriptors::varval::VarVal;
using commons::logic::state::LogicBlockState;
using commons::logic::state::StateKey;

inline LogicBlockDescriptorVariable var(std::string id, VarType type, std::string default_text) {
  return halvane::testing::make_variable(std::move(id), type, std::move(default_text));
}

inline LogicBlockDescriptorIO io(std::string id, VarType type, std::string default_text) {
  return LogicBlockDescriptorIO{"x", var(std::move(id), type, std::move(default_text))};
}

// EXPECT_TRUE does not end the function, so a script that fails to compile marks the test failed,
// prints its source and yields an empty image.
inline std::vector<std::uint8_t> compile_script(const std::string& script) {
  halang::Compiler compiler;
  auto image = compiler.compile(script);
  EXPECT_TRUE(image.ok()) << (image.ok() ? "" : image.error()) << "\n" << script;
  return image.ok() ? std::move(image).value() : std::vector<std::uint8_t>{};
}

// Operation-mode flags kept in memory; every set is recorded.
class FakeModes : public commons::hlvm::services::OperationModeStates {
 public:
  bool get_mode_state(std::uint8_t id) const override {
    std::lock_guard g(m_);
    auto it = flags_.find(id);
    // find, unlike operator[], adds no entry, so an id that was never set reads as false and
    // leaves the map unchanged.
    return it != flags_.end() && it->second;
  }
  void set_mode_state(std::uint8_t id, bool state) override {
    std::lock_guard g(m_);
    flags_[id] = state;
    // Repeats are kept: setting id 3 to true twice leaves one entry in flags_ but two here, in
    // call order.
    sets_.emplace_back(id, state);
  }
  std::vector<std::pair<std::uint8_t, bool>> sets() const {
    // Returns a copy made under the lock, so the caller can walk it while another thread goes on
    // setting modes.
    std::lock_guard g(m_);
    return sets_;
  }

 private:
  mutable std::mutex m_;
  std::map<std::uint8_t, bool> flags_;
  std::vector<std::pair<std::uint8_t, bool>> sets_;
};

class NoSchedules : public commons::hlvm::services::ScheduleLookup {
 public:
  std::optional<commons::logic_config::schedules::Schedule> get_schedule(std::uint8_t) const override {
    return std::nullopt;
  }
};

// The same value, and of the same kind.
inline bool same(const std::optional<VarVal>& a, const std::optional<VarVal>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  // The kinds must match before std::get below, which throws when the variant holds another
  // alternative.
  if (a->index() != b->index()) return false;
  if (const auto* t = std::get_if<std::string>(&*a)) return *t == std::get<std::string>(*b);
  const auto& x = std::get<Number>(*a).v;
  const auto& y = std::get<Number>(*b).v;
  // Int(1) and Float(1.0) differ here, although their numeric values are equal.
  if (x.index() != y.index()) return false;
  if (const auto* f = std::get_if<double>(&x)) {
    const double g = std::get<double>(y);
    // NaN never equals itself, so two NaNs are matched explicitly; otherwise an expected NaN could
    // not be checked.
    return (*f != *f && g != g) || *f == g;
  }
  return x == y;
}

inline std::string show(const std::optional<VarVal>& v) {
  if (!v) return "<none>";
  if (const auto* t = std::get_if<std::string>(&*v)) return "Text(" + *t + ")";
  const auto& n = std::get<Number>(*v).v;
  if (const auto* i = std::get_if<std::int64_t>(&n)) return "Int(" + std::to_string(*i) + ")";
  // std::to_string prints six decimals, so two floats that same tells apart may look alike in a
  // failure message.
  if (const auto* f = std::get_if<double>(&n)) return "Float(" + std::to_string(*f) + ")";
  return std::get<bool>(n) ? "Bool(true)" : "Bool(false)";
}

inline VarVal I(std::int64_t v) { return Number::Int(v); }
inline VarVal F(double v) { return Number::Float(v); }
inline VarVal B(bool v) { return Number::Bool(v); }
inline VarVal T(std::string v) { return v; }

// One block with its descriptor, configuration, state and services, ready to run a script.
struct RunBench {
  explicit RunBench(LogicBlockDescriptor d) : descriptor(std::move(d)) {
    state = LogicBlockState::from_descriptor(descriptor);
    services.modes = modes;
    services.schedules = std::make_shared<NoSchedules>();
    // Held by pointer: entries a test adds to config_map after construction are still seen. A
    // copied bench would keep pointing at the original's map.
    config.values = &config_map;
    config.variables = descriptor.config;
  }

  commons::hlvm::BlockRun run(const std::vector<std::uint8_t>& image) {
    commons::hlvm::BlockRun r;
    r.program = image;
    r.block_id = &block_id;
    // A block that declares no config variables runs with a null config, not an empty one.
    r.config = descriptor.config.empty() ? nullptr : &config;
    // Runs made from one bench share this state, so what one run stores is there for the next.
    r.state = state;
    r.outputs = descriptor.outputs;
    r.inputs = descriptor.inputs;
    r.services = &services;
    return r;
  }

  LogicBlockDescriptor descriptor;
  commons::logic::block::BlockId block_id{"blk"};
  std::map<std::string, std::string> config_map;
  commons::hlvm::BlockConfig config;
  std::shared_ptr<LogicBlockState> state;
  std::shared_ptr<FakeModes> modes = std::make_shared<FakeModes>();
  commons::hlvm::RunServices services;
};

}  // namespace halvane::testing

/*
 * Checks the cached logic configuration of a hub and sends it, with the programs its blocks use,
 * to the hub over REST. validate collects the configuration problems, get_programs gathers one
 * program per descriptor in use, and full_config joins rooms, blocks and links; deploy_config goes
 * through all three before it sends anything. The service keeps no transaction state: the caller
 * passes tx_id to each step after start. The helpers return their results by value, so no
 * repository lock is held while a coroutine waits for the hub.
 */
#include "commons/logic/service/deployment.hpp"

#include <cctype>
#include <charconv>
#include <map>
#include <set>

#include "commons/hhub/rest_deployment.hpp"
#include "commons/json/value.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/program.hpp"

namespace commons::logic::service::deployment {

namespace asio = boost::asio;
using block::LogicBlock;
using block::LogicConfig;
using descriptors::block::LogicBlockDescriptor;
using descriptors::block::LogicBlockDescriptorId;
using descriptors::block::LogicBlockDescriptorVariable;
using descriptors::block::LogicBlockDescriptorVariableType;
using descriptors::block::LogicBlockDescriptorVariableValidationType;
using descriptors::block::LogicBlockIOType;

namespace {

constexpr std::string_view kTarget = "commons::logic::service::deployment";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Only a is lowered, so b must be given in lower case. The cast is needed because tolower is
// undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with an optional point (at least one digit) and an optional exponent.
bool is_decimal(std::string_view s) {
  // digits counts those on both sides of the point but not the exponent's: "5." and ".5" pass,
  // while "." and ".e3" fail.
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // An exponent needs a digit of its own, so "1e" and "1e+" are refused.
    if (i == start) return false;
  }
  return i == s.size();
}

// Trimming only decides whether the name is blank. A name such as " Pump " is returned with its
// spaces, and a blank one gives way to the descriptor's name.
std::string label(const LogicBlock& block) {
  std::string_view name = block.name;
  while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  return name.empty() ? block.descriptor_id.name : block.name;
}

// Points into the block's own map, so it is valid only while the block lives and its config is
// unchanged. Null means no entry; callers treat an empty text the same way.
const std::string* config_value(const LogicBlock& block, const std::string& id) {
  auto it = block.config.find(id);
  return it == block.config.end() ? nullptr : &it->second;
}

bool has_required_rule(const LogicBlockDescriptorVariable& v) {
  if (!v.validation) return false;
  for (const auto& rule : v.validation->rules) {
    if (rule.rule_type == LogicBlockDescriptorVariableValidationType::Required) return true;
  }
  return false;
}

// With NaN on either side, only Neq and Required hold.
bool rule_holds(LogicBlockDescriptorVariableValidationType type, double value, double operand) {
  using T = LogicBlockDescriptorVariableValidationType;
  switch (type) {
    case T::Gte:
      return value >= operand;
    case T::Lte:
      return value <= operand;
    case T::Gt:
      return value > operand;
    case T::Lt:
      return value < operand;
    case T::Eq:
      return value == operand;
    case T::Neq:
      return !(value == operand);
    // Presence is checked separately in check_block, so there is nothing to compare here.
    case T::Required:
      return true;
  }
  return true;
}

// An unsigned decimal index with an optional leading "+", fitting 64 bits.
std::optional<std::uint64_t> read_index(std::string_view s) {
  // One plus sign is dropped: "+2" reads as 2, while "++2", "-1" and " 2" fail the digit check
  // below.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Only digits are left at this point, so a failure means the number does not fit 64 bits, as
  // with 18446744073709551616.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Appends a message for each problem found and does not stop at the first. Missing values are
// reported before broken rules.
void check_block(const LogicBlock& block, const LogicBlockDescriptor& descriptor, std::vector<std::string>& out) {
  const std::string name = label(block);
  if (block.io_type == LogicBlockIOType::Register && (!block.io_register || !block.io_register->module_type ||
                                                      !block.io_register->id || !block.io_register->register_)) {
    out.push_back("missing I/O in block '" + name + "'");
  }
  for (const auto& v : descriptor.config) {
    if (!LogicDeploymentService::is_config_visible(block, descriptor, v)) continue;
    const auto* value = config_value(block, v.id);
    if (value && !value->empty()) continue;
    // An empty text is a legal value for a String config unless a Required rule forbids it; a
    // visible config of another kind must have a value.
    if (v.kind == LogicBlockDescriptorVariableType::String && !has_required_rule(v)) continue;
    out.push_back("missing value for config '" + v.id + "' in block '" + name + "'");
  }
  for (const auto& v : descriptor.config) {
    if (!v.validation || !LogicDeploymentService::is_config_visible(block, descriptor, v)) continue;
    const auto* text = config_value(block, v.id);
    // An absent value was already judged by the loop above, so the rules look only at values that
    // are there.
    if (!text || text->empty()) continue;
    const auto value = read_config_number(*text);
    // Rules compare numbers, so text that does not read as one is not compared.
    if (!value) continue;
    for (const auto& rule : v.validation->rules) {
      double operand = 0;
      // The operand comes from another config when the rule names one, and that takes precedence
      // over a fixed value. If that config is empty or not a number, the rule is skipped. A rule
      // with neither source is skipped too.
      if (rule.config_id) {
        const auto* other = config_value(block, *rule.config_id);
        if (!other || other->empty()) continue;
        const auto read = read_config_number(*other);
        if (!read) continue;
        operand = *read;
      } else if (rule.value) {
        operand = *rule.value;
      } else {
        continue;
      }
      // Reports once per broken rule: the value 12 passes "at least 0" and fails "at most 10",
      // which gives one message. Two broken rules on one config give the same message twice.
      if (!rule_holds(rule.rule_type, *value, operand)) {
        out.push_back("Validation failed for block '" + name + "' config '" + v.id + "'");
      }
    }
  }
}

std::string missing_descriptor(const LogicBlockDescriptorId& id) {
  return "missing block descriptor: " + json::debug_text(id);
}

}  // namespace

// Reads a config value as the rules compare it. "true" and "false" must be in lower case, while
// "inf", "infinity" and "nan" match in any case. For "-2.5e1" the sign is taken off, "2.5e1" reads
// as 25, and the result is -25.
std::optional<double> read_config_number(std::string_view text) {
  if (text == "false") return 0.0;
  if (text == "true") return 1.0;
  std::string_view body = text;
  bool negative = false;
  // from_chars does not accept a leading plus, so the sign is handled here. Just one is removed:
  // "+-5" leaves "-5", which is_decimal refuses.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  double v = 0;
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    v = std::numeric_limits<double>::infinity();
  } else if (iequals(body, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else if (is_decimal(body)) {
    // from_chars gives the nearest double, and an out-of-range exponent its infinity or zero.
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    // from_chars leaves v untouched in this case, so the result is chosen here: "1e400" becomes
    // infinity and "1e-400" becomes zero.
    if (ec == std::errc::result_out_of_range) {
      const auto e = body.find_first_of("eE");
      const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
      v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc{} || end != body.data() + body.size()) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return negative ? -v : v;
}

LogicDeploymentService::LogicDeploymentService(SharedRooms rooms, SharedLinks links, SharedBlocks blocks,
                                               SharedDescriptors descriptors)
    : rooms_(std::move(rooms)),
      links_(std::move(links)),
      blocks_(std::move(blocks)),
      descriptors_(std::move(descriptors)) {}

// The hub id selects only the rooms; blocks and links come from their caches, which must already
// hold the same hub. Each lock is released before the next is taken, so the three parts are not
// one common snapshot.
Result<LogicConfig> LogicDeploymentService::full_config(std::string_view hhub_id) const {
  LogicConfig config;
  {
    auto rooms = rooms_->read()->get_all(hhub_id);
    if (!rooms) return err(std::move(rooms).error());
    config.groups = std::move(rooms).value();
  }
  config.blocks = blocks_->read()->cached_blocks();
  // Derived again from the descriptor id for each block, whatever d_id the cached copy carries.
  for (auto& b : config.blocks) b.d_id = block::BlockId(block::program_id(b.descriptor_id));
  config.links = links_->read()->get_all();
  return config;
}

Result<json::Value> LogicDeploymentService::get_full_config(std::string_view hhub_id) const {
  auto config = full_config(hhub_id);
  if (!config) return err(std::move(config).error());
  return json::to_value(*config);
}

// A config without a condition is visible. Otherwise the controlling config must have a value and
// be declared by the descriptor, and that value must be among the listed ones.
bool LogicDeploymentService::is_config_visible(const LogicBlock& block, const LogicBlockDescriptor& descriptor,
                                               const LogicBlockDescriptorVariable& variable) {
  if (!variable.visible_when) return true;
  const auto& when = *variable.visible_when;
  const auto* value = config_value(block, when.config_id);
  if (!value || value->empty()) return false;
  const LogicBlockDescriptorVariable* control = nullptr;
  for (const auto& v : descriptor.config) {
    if (v.id == when.config_id) {
      control = &v;
      break;
    }
  }
  if (!control) return false;
  std::string_view compared = *value;
  // An Enum config stores an index, while the condition lists the values' texts. With the values
  // "off" and "on", a stored "1" is compared as "on", and a stored "2" is out of range and hides
  // the config.
  if (control->kind == LogicBlockDescriptorVariableType::Enum) {
    const auto index = read_index(*value);
    if (!index || *index >= control->values.size()) return false;
    compared = control->values[*index];
  }
  for (const auto& v : when.values) {
    if (v == compared) return true;
  }
  return false;
}

// The blocks are copied under a short lock, but the descriptors' lock is kept for the whole loop
// because get returns pointers valid only under it. A block without a loaded descriptor is passed
// over here; get_programs is what reports it.
Status LogicDeploymentService::validate() const {
  const auto blocks = blocks_->read()->cached_blocks();
  auto descriptors = descriptors_->read();
  std::vector<std::string> messages;
  for (const auto& b : blocks) {
    const auto* descriptor = descriptors->get(b.descriptor_id);
    if (descriptor) check_block(b, *descriptor, messages);
  }
  if (messages.empty()) return {};
  std::string text;
  for (const auto& m : messages) {
    if (!text.empty()) text += "; ";
    text += m;
  }
  return err(std::move(text));
}

// Takes the blocks' lock before the descriptors' lock and holds both to the end. The set gives
// each descriptor one program, however many blocks use it, in the order of the identities.
Result<std::vector<LogicProgram>> LogicDeploymentService::get_programs() const {
  auto blocks = blocks_->read();
  auto descriptors = descriptors_->read();
  std::set<LogicBlockDescriptorId> used;
  for (const auto& b : blocks->cached_blocks()) used.insert(b.descriptor_id);
  std::vector<LogicProgram> programs;
  programs.reserve(used.size());
  std::map<std::string, const LogicBlockDescriptorId*> by_program;
  for (const auto& id : used) {
    auto entry = descriptors->get_shared(id);
    if (!entry) return err(missing_descriptor(id));
    programs.push_back(program::from_entry(*entry));
    // The pointers refer to elements of used, which no longer changes. Its ids are distinct, so an
    // occupied slot means that two different descriptors yield the same program id, and the call
    // fails.
    auto [it, fresh] = by_program.emplace(programs.back().mdata.id, &id);
    if (!fresh) {
      return err("block descriptors " + json::debug_text(*it->second) + " and " + json::debug_text(id) +
                 " share the program id " + it->first);
    }
  }
  return programs;
}

// Takes the configuration by value because it overwrites values in it: the caller's copy, which is
// the one sent, keeps the real ones.
std::string LogicDeploymentService::shown_config(LogicConfig config) const {
  {
    auto descriptors = descriptors_->read();
    for (auto& b : config.blocks) {
      const auto* descriptor = descriptors->get(b.descriptor_id);
      for (auto& [key, value] : b.config) {
        // A value that no loaded descriptor declares may be anything: shown masked as well.
        bool shown = false;
        if (descriptor) {
          for (const auto& v : descriptor->config) {
            if (v.id == key) {
              // Only String values are masked; numbers, enum indexes and the other kinds stay
              // readable in the log.
              shown = v.kind != LogicBlockDescriptorVariableType::String;
              break;
            }
          }
        }
        if (!shown) value = "***";
      }
    }
  }
  return json::write_value(json::to_value(config));
}

asio::awaitable<Result<std::uint8_t, Error>> LogicDeploymentService::start(HubAccess hub) const {
  co_return co_await hhub::rest::deploy_start(std::move(hub.base_url), std::move(hub.token), std::move(hub.client));
}

// The parameters are taken by value so that they live in the coroutine across its suspension.
asio::awaitable<Result<void, Error>> LogicDeploymentService::deploy_config(HubAccess hub, std::string hhub_id,
                                                                           std::uint8_t tx_id) const {
  if (auto valid = validate(); !valid) co_return err(Error::other("Invalid configuration: " + valid.error()));
  // The programs are dropped here. The call only makes sure that each descriptor in use is loaded
  // and that no program ids clash before the configuration goes out.
  if (auto programs = get_programs(); !programs) co_return err(Error::other(std::move(programs).error()));
  auto config = full_config(hhub_id);
  if (!config) co_return err(Error::other(std::move(config).error()));
  std::string text = json::write_value(json::to_value(*config));
  std::string shown;
  // The masked copy costs a second serialisation, so it is built only when one of the two log
  // targets shows debug output; otherwise shown stays empty.
  if (logger::enabled(logger::Level::Debug, kTarget) || logger::enabled(logger::Level::Debug, "commons::hhub::rest")) {
    shown = shown_config(*config);
  }
  logger::debug(kTarget, "MCU blocks json: {}, tx_id: {}", shown, tx_id);
  co_return co_await hhub::rest::deploy_blocks(std::move(hub.base_url), std::move(hub.token), std::move(hub.client),
                                               tx_id, std::move(text), std::move(shown));
}

// Sends the programs one after another and stops at the first failure, returning that error; the
// programs before it have already been sent.
asio::awaitable<Result<void, Error>> LogicDeploymentService::deploy_programs(HubAccess hub, std::uint8_t tx_id) const {
  auto programs = get_programs();
  if (!programs) co_return err(Error::other(std::move(programs).error()));
  logger::info(kTarget, "Deploying {} programs to hhub, tx_id: {}", programs->size(), tx_id);
  for (auto& program : *programs) {
    logger::info(kTarget, "Deploying program {} to hhub", program.mdata.id);
    // The hub's access data is not moved from, since the next round needs it again; the program is
    // used up here, after its id was logged.
    auto sent = co_await hhub::rest::deploy_program(hub.base_url, hub.token, hub.client, tx_id, std::move(program));
    if (!sent) co_return sent;
  }
  co_return Result<void, Error>{};
}

asio::awaitable<Result<void, Error>> LogicDeploymentService::end(HubAccess hub, std::uint8_t tx_id) const {
  co_return co_await hhub::rest::deploy_end(std::move(hub.base_url), std::move(hub.token), std::move(hub.client),
                                            tx_id);
}

}  // namespace commons::logic::service::deployment

/*
 * Wires the logic repositories and the state service to one SQLite database and gives tests direct
 * access to its raw keys. The room, link and block repositories and the service get the
 * FailingStore wrapper, while stored, put and keys go straight to sqlite and so bypass it.
 * Descriptors built by make_descriptor and make_variable enter through add_descriptor.
 */
#include "testing/logic_fixture.hpp"

#include <algorithm>
#include <stdexcept>

namespace halvane::testing {

using namespace commons::logic;

// tmp and xdg are declared first, so XDG_DATA_HOME already points at the temporary directory when
// the config and the database are created here. Members are destroyed in reverse, so the directory
// is removed last.
LogicWorld::LogicWorld() {
  auto c = commons::config::Config::create(std::nullopt);
  if (!c) throw std::runtime_error(c.error());
  config = std::make_shared<commons::RwLock<commons::config::Config>>(std::move(c).value());
  auto s = commons::storage::Sqlite::open(config);
  if (!s) throw std::runtime_error(s.error());
  sqlite = s.value();
  store = std::make_shared<FailingStore>(sqlite);
  rooms = std::make_shared<commons::RwLock<repo::rooms::LogicRoomRepository>>(store);
  links = std::make_shared<commons::RwLock<repo::links::LogicBlockLinkRepository>>(store);
  blocks = std::make_shared<commons::RwLock<repo::blocks::LogicBlockRepository>>(store);
  descriptors = std::make_shared<commons::RwLock<repo::descriptors::DescriptorRepository>>(config);
  service = std::make_shared<service::state::LogicBlockStateService>(config, store, rooms, links, blocks, descriptors);
}

std::string LogicWorld::stored(std::string_view key) const { return sqlite->get(key).value_or("<absent>"); }

void LogicWorld::put(std::string_view key, std::string_view value) const {
  if (!sqlite->set(key, value)) throw std::runtime_error("cannot store " + std::string(key));
}

std::vector<std::string> LogicWorld::keys(std::string_view prefix) const {
  auto k = sqlite->keys(prefix);
  // Byte order puts "b10" before "b2".
  std::sort(k.begin(), k.end());
  return k;
}

void LogicWorld::add_descriptor(commons::descriptors::block::LogicBlockDescriptor d) const {
  auto added = descriptors->write()->add(std::move(d), "x = 1\n");
  // A refused descriptor throws, so a test cannot go on without it.
  if (!added) throw std::runtime_error(added.error());
}

commons::descriptors::block::LogicBlockDescriptorVariable make_variable(std::string id, VarType type,
                                                                        std::string default_text) {
  commons::descriptors::block::LogicBlockDescriptorVariable v;
  v.id = std::move(id);
  v.kind = type;
  v.default_ = std::move(default_text);
  return v;
}

commons::descriptors::block::LogicBlockDescriptor make_descriptor(std::string name, std::vector<VarType> outputs,
                                                                  std::vector<VarType> inputs) {
  commons::descriptors::block::LogicBlockDescriptor d;
  // The id copies the name before the next line moves it away; swapping the two would leave the id
  // without it.
  d.id = {"acme", name, 1};
  d.name = std::move(name);
  d.group = commons::descriptors::block::LogicBlockType::Process;
  int n = 0;
  // Numbers start at 1 and restart for the inputs: two outputs and one input give out1, out2 and
  // in1, with default text "0" whatever the type.
  for (auto t : outputs) d.outputs.push_back({"o", make_variable("out" + std::to_string(++n), t, "0")});
  n = 0;
  for (auto t : inputs) d.inputs.push_back({"i", make_variable("in" + std::to_string(++n), t, "0")});
  return d;
}

}  // namespace halvane::testing

#pragma once
// The registry of shared services (managed states): one value per type, registered once by the
// set-up step and looked up by type by the command dispatch. Thread-safe; the lock is held only
// for a registration or a lookup.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace hlvn::registry {

class Registry {
 public:
  // Registers `service` under its type. A type registered already keeps its first value and
  // false is returned.
  template <class T>
  bool manage(std::shared_ptr<T> service) {
    std::lock_guard lock(mutex_);
    auto [it, added] = services_.emplace(std::type_index(typeid(T)), std::move(service));
    if (added) order_.emplace_back(typeid(T).name());
    return added;
  }

  // The service of that type, or null when none is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = services_.find(std::type_index(typeid(T)));
    if (it == services_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The (mangled) type names in the order of registration.
  std::vector<std::string> registration_order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
  std::vector<std::string> order_;
};

}  // namespace hlvn::registry

#include "desktop/mdns/mdns.hpp"

namespace hlvn::mdns {

MdnsRepository::MdnsRepository(std::shared_ptr<app_handle::AppHandle> app) : app_(std::move(app)) {}

void MdnsRepository::add(MdnsDevice device) {
  std::unique_lock outer(list_->outer);
  std::lock_guard inner(list_->inner);
  list_->devices.push_back(std::move(device));
}

std::vector<MdnsDevice> discovered_servers_snapshot(const MdnsRepository& repo) {
  std::shared_lock outer(repo.list_->outer);
  std::lock_guard inner(repo.list_->inner);
  return repo.list_->devices;
}

std::vector<MdnsDevice> get_servers(const MdnsRepository& repo) { return discovered_servers_snapshot(repo); }

}  // namespace hlvn::mdns

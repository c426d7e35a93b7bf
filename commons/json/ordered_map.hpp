/*
 * Entries live in a vector that fixes their order, and a hash index from key to vector position is
 * built once there are more than 16 of them. Lookups and insertions go through locate(), which
 * uses the index whenever it is not empty. Changes to the entries must therefore keep positions
 * and index in step, and a key must not be altered through an iterator.
 */
#pragma once
// json::OrderedMap: a map from text in insertion (document) order, for records whose map
// members keep the order they were read in.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace commons::json {

// A map from text that keeps its entries in insertion (document) order. A key read twice keeps
// its first place and takes the last value.
template <class V>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> init) {
    for (auto& e : init) insert_or_assign(e.first, e.second);
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void clear() {
    entries_.clear();
    index_.clear();
  }

  iterator find(std::string_view key) {
    auto i = locate(key);
    return i == npos ? end() : begin() + static_cast<std::ptrdiff_t>(i);
  }
  const_iterator find(std::string_view key) const {
    auto i = locate(key);
    return i == npos ? end() : begin() + static_cast<std::ptrdiff_t>(i);
  }
  bool contains(std::string_view key) const { return locate(key) != npos; }
  // A missing key is added at the end with V{}. The reference points into the vector, so a later
  // insertion or erase may invalidate it.
  V& operator[](std::string_view key) {
    auto i = locate(key);
    if (i != npos) return entries_[i].second;
    append(std::string(key), V{});
    return entries_.back().second;
  }
  V& insert_or_assign(std::string key, V value) {
    auto i = locate(key);
    if (i != npos) return entries_[i].second = std::move(value);
    append(std::move(key), std::move(value));
    return entries_.back().second;
  }
  bool erase(std::string_view key) {
    auto i = locate(key);
    if (i == npos) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    // Entries behind the erased one move down a place, which makes their stored positions stale.
    // Dropping from 17 entries to 16 leaves the index empty and returns to linear search.
    index_.clear();
    if (entries_.size() > kIndexFrom) reindex();
    return true;
  }

  // Order counts: the same pairs inserted in a different order compare unequal.
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t kIndexFrom = 16;  // linear search below, a hash index above

  std::size_t locate(std::string_view key) const {
    if (!index_.empty()) {
      auto it = index_.find(std::string(key));
      return it == index_.end() ? npos : it->second;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return i;
    return npos;
  }
  // The key must be absent already, since nothing here looks for a duplicate; callers run locate()
  // first. The 17th entry triggers the first full index, and later ones are added singly.
  void append(std::string key, V value) {
    entries_.emplace_back(std::move(key), std::move(value));
    if (!index_.empty()) {
      // The key is taken from the stored entry because the parameter has been moved from.
      index_.emplace(entries_.back().first, entries_.size() - 1);
    } else if (entries_.size() > kIndexFrom) {
      reindex();
    }
  }
  void reindex() {
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }

  std::vector<value_type> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace commons::json

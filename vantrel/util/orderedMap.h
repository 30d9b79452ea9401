#pragma once
// A map that keeps keys in insertion order (like a Python dict). Lookups are linear for small
// maps and go through a hash index once the map grows.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantrel {

template <class K, class V, class Hash = std::hash<K>>
class OrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> init) {
    for (auto& kv : init) set(kv.first, kv.second);
  }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  bool contains(const K& key) const { return indexOf(key) != NPOS; }

  const V* find(const K& key) const {
    size_t i = indexOf(key);
    return i == NPOS ? nullptr : &items_[i].second;
  }
  V* find(const K& key) {
    size_t i = indexOf(key);
    return i == NPOS ? nullptr : &items_[i].second;
  }
  const V& at(const K& key) const {
    const V* v = find(key);
    if (!v) throw std::out_of_range("key not found");
    return *v;
  }
  V& at(const K& key) {
    V* v = find(key);
    if (!v) throw std::out_of_range("key not found");
    return *v;
  }
  // Inserts at the end when the key is new; an existing key keeps its position.
  V& set(const K& key, V value) {
    size_t i = indexOf(key);
    if (i != NPOS) {
      items_[i].second = std::move(value);
      return items_[i].second;
    }
    items_.emplace_back(key, std::move(value));
    // Once indexed, every key must be in the index: the first time the map grows past the
    // threshold, index all of it.
    if (!index_.empty())
      reindexFrom(items_.size() - 1);
    else if (items_.size() > INDEX_THRESHOLD)
      reindexFrom(0);
    return items_.back().second;
  }
  V& operator[](const K& key) {
    size_t i = indexOf(key);
    if (i != NPOS) return items_[i].second;
    return set(key, V{});
  }
  bool erase(const K& key) {
    size_t i = indexOf(key);
    if (i == NPOS) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    index_.clear();
    if (items_.size() > INDEX_THRESHOLD) reindexFrom(0);
    return true;
  }
  void clear() {
    items_.clear();
    index_.clear();
  }
  std::vector<K> keys() const {
    std::vector<K> out;
    out.reserve(items_.size());
    for (auto& kv : items_) out.push_back(kv.first);
    return out;
  }
  bool operator==(const OrderedMap& other) const {
    if (size() != other.size()) return false;
    for (auto& kv : items_) {
      const V* v = other.find(kv.first);
      if (!v || !(*v == kv.second)) return false;
    }
    return true;
  }

 private:
  static constexpr size_t NPOS = static_cast<size_t>(-1);
  static constexpr size_t INDEX_THRESHOLD = 16;

  size_t indexOf(const K& key) const {
    if (!index_.empty()) {
      auto it = index_.find(key);
      return it == index_.end() ? NPOS : it->second;
    }
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].first == key) return i;
    return NPOS;
  }
  void reindexFrom(size_t start) {
    for (size_t i = start; i < items_.size(); ++i) index_[items_[i].first] = i;
  }

  std::vector<value_type> items_;
  std::unordered_map<K, size_t, Hash> index_;
};

}  // namespace vantrel

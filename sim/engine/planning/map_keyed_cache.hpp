#pragma once
// What a controller derives from one stored map object (its world, its path
// network), shared by every controller that holds the same object: the
// vehicles of a plant start on one shared map, and each would otherwise
// build, and keep, a copy of its own. A map is never changed in place (a
// change stores a new one), so the object's identity tells the value
// apart; the entry holds the map weakly and is used only while that very
// map lives, so an address used again by a later map never matches.
// Thread-safe; a value is built outside the lock.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "tolv_interface/maps.hpp"

namespace tolv_sim {

template <typename Value>
class MapKeyedCache {
public:
    // The value for `map` and `tag` (a setting the value depends on) that
    // someone still holds, else build()'s, kept from then on.
    std::shared_ptr<const Value> get(const std::shared_ptr<const tolv_interface::MapAllInfo>& map, double tag,
                                     const std::function<std::shared_ptr<const Value>()>& build) {
        const Key key{map.get(), tag};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = entries_.find(key);
            if (it != entries_.end() && it->second.map.lock() == map) {
                if (auto value = it->second.value.lock()) return value;
            }
        }
        auto value = build();
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[key] = {map, value};
        forget_expired();
        return value;
    }

private:
    struct Key {
        const void* map;
        double tag;
        bool operator==(const Key& other) const { return map == other.map && tag == other.tag; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<const void*>()(key.map) ^ (std::hash<double>()(key.tag) << 1);
        }
    };
    struct Entry {
        std::weak_ptr<const tolv_interface::MapAllInfo> map;
        std::weak_ptr<const Value> value;
    };

    // Sweeps when the entries have doubled since the last sweep: a sweep
    // costs every entry, and amortized over the inserts, little.
    void forget_expired() {
        if (entries_.size() < 2 * swept_size_) return;
        for (auto it = entries_.begin(); it != entries_.end();)
            it = it->second.value.expired() || it->second.map.expired() ? entries_.erase(it) : std::next(it);
        swept_size_ = std::max<std::size_t>(entries_.size(), kFirstSweep);
    }

    static constexpr std::size_t kFirstSweep = 16;
    std::mutex mutex_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
    std::size_t swept_size_ = kFirstSweep;
};

}  // namespace tolv_sim

#include "tolv_wire/received_binaries.hpp"

#include <mutex>
#include <unordered_map>

namespace tolv_wire {

namespace {

thread_local bool adopting = false;

// Every received binary not yet adopted, by the address of its bytes. A
// decoder finds the vector behind a binary object through it; messages are
// decoded on other threads than the one that received them.
struct Registry {
    std::mutex mutex;
    std::unordered_map<const char*, std::vector<int8_t>*> by_data;
};

// Never destroyed: a message may outlive static destruction at exit.
Registry& registry() {
    static auto* instance = new Registry;
    return *instance;
}

const char* data_of(const std::vector<int8_t>& cells) { return reinterpret_cast<const char*>(cells.data()); }

}  // namespace

AdoptBinaries::AdoptBinaries() : outer_(adopting) { adopting = true; }
AdoptBinaries::~AdoptBinaries() { adopting = outer_; }

std::vector<int8_t>& ReceivedBinaries::add(uint32_t ordinal, std::size_t size) {
    // Reserved, not sized: its pages are touched only as the bytes arrive.
    auto cells = std::make_unique<std::vector<int8_t>>();
    cells->reserve(size);
    std::vector<int8_t>& added = *cells;
    entries_.reserve(entries_.size() + 1);  // so that push_back cannot throw after registering
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.by_data[data_of(added)] = &added;
    }
    entries_.push_back({ordinal, std::move(cells)});
    return added;
}

ReceivedBinaries::~ReceivedBinaries() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const Entry& entry : entries_) {
        const auto found = r.by_data.find(data_of(*entry.cells));
        if (found != r.by_data.end() && found->second == entry.cells.get()) r.by_data.erase(found);
    }
}

namespace detail {

bool adopt_binary(const char* data, std::size_t size, std::vector<int8_t>& out) {
    if (!adopting || size == 0) return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.by_data.find(data);
    if (found == r.by_data.end() || found->second->size() != size) return false;
    out.swap(*found->second);
    r.by_data.erase(found);
    return true;
}

}  // namespace detail

}  // namespace tolv_wire

#pragma once
// A first-in first-out queue on one circular array: pushing and popping
// move items in and out of slots that stay allocated, so a steady flow of
// items that own no memory (events) costs no allocation. The array doubles
// when full and returns to its first size once drained.
#include <cstddef>
#include <utility>
#include <vector>

namespace tolv_interface {

template <class T>
class RingQueue {
public:
    // `initial_capacity` must be at least 1.
    explicit RingQueue(std::size_t initial_capacity) : initial_capacity_(initial_capacity), slots_(initial_capacity) {}

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    void push_back(T item) {
        if (count_ == slots_.size()) grow();
        slots_[(head_ + count_) % slots_.size()] = std::move(item);
        ++count_;
    }

    // Only when not empty.
    T pop_front() {
        T item = std::move(slots_[head_]);
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return item;
    }

    // Gives the memory of a burst back once the queue is empty again.
    void shrink_if_empty() {
        if (count_ != 0 || slots_.size() == initial_capacity_) return;
        std::vector<T>(initial_capacity_).swap(slots_);
        head_ = 0;
    }

    // Drops every item and the memory beyond the first size.
    void clear() {
        std::vector<T>(initial_capacity_).swap(slots_);
        head_ = 0;
        count_ = 0;
    }

private:
    void grow() {
        std::vector<T> larger(slots_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i) larger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_.swap(larger);
        head_ = 0;
    }

    std::size_t initial_capacity_;
    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace tolv_interface

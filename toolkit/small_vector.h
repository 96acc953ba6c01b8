// A vector of plain values that keeps its first N elements inside itself:
// a one-item read or write allocates nothing for its handles, results and
// entries. Only for trivially copyable T.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace toolkit {

// Elements live in inline_ while heap_ is empty and entirely in heap_ afterwards. data() makes
// that choice on each access, so pointers and iterators taken before a growth or swap must not be
// used after it. clear keeps the heap block for reuse.
template <class T, std::size_t N>
class SmallVector {
    static_assert(std::is_trivially_copyable<T>::value, "SmallVector holds plain values only");

public:
    SmallVector() = default;
    SmallVector(const SmallVector&) = delete;
    SmallVector& operator=(const SmallVector&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return heap_.empty() ? inline_ : heap_.data(); }
    const T* data() const { return heap_.empty() ? inline_ : heap_.data(); }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

    // Throws std::bad_alloc as std::vector does.
    void reserve(std::size_t n) {
        if (n <= capacity()) return;
        // Sized rather than reserved, because capacity() reads heap_.size(). If the allocation
        // throws, the old elements are untouched.
        std::vector<T> grown(n);
        std::memcpy(static_cast<void*>(grown.data()), data(), size_ * sizeof(T));
        heap_.swap(grown);
    }
    void push_back(const T& value) {
        // With N = 2, the third element grows the storage to 4 and the fifth to 8.
        if (size_ == capacity()) reserve(size_ == 0 ? N : size_ * 2);
        data()[size_++] = value;
    }
    void assign(std::size_t n, const T& value) {
        // Dropping the size first spares reserve from copying elements about to be overwritten.
        clear();
        reserve(n);
        for (std::size_t i = 0; i < n; ++i) data()[i] = value;
        size_ = n;
    }
    void clear() { size_ = 0; }
    void swap(SmallVector& other) {
        T kept[N];
        // Both inline arrays are exchanged whole, whatever the sizes, so an inline vector can swap
        // with one on the heap.
        std::memcpy(static_cast<void*>(kept), inline_, sizeof kept);
        std::memcpy(static_cast<void*>(inline_), other.inline_, sizeof kept);
        std::memcpy(static_cast<void*>(other.inline_), kept, sizeof kept);
        heap_.swap(other.heap_);
        std::swap(size_, other.size_);
    }

private:
    std::size_t capacity() const { return heap_.empty() ? N : heap_.size(); }

    T inline_[N];
    std::vector<T> heap_;
    std::size_t size_ = 0;
};

}  // namespace toolkit

// The storage handle of the comparison list's texts and checksum arrays. A comparison list holds
// millions of entries, each with six texts and two checksum arrays, most of them empty or equal to
// the neighbour's (the base paths, the folder). QByteArray and QList cost 24 bytes a handle; this
// handle is one pointer, empty costs nothing, and copying it shares the block by reference count.
//
// The contents never change after construction: a new value is a new handle, so sharing between
// entries (and threads) needs no copy-on-write. Construction raises std::length_error for more than
// 2^31 - 1 elements and std::bad_alloc when memory runs out; nothing else raises.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

template <typename T>
class TSharedArray {
    static_assert(std::is_trivially_copyable_v<T>, "the elements are copied as bytes");

    struct Header {
        std::atomic<int32_t> Ref;
        int32_t Count;
    };
    static_assert(sizeof(Header) % alignof(T) == 0, "elements follow the header directly");

public:
    TSharedArray() noexcept = default;

    // A copy of count elements; no elements give the empty handle.
    TSharedArray(const T* data, std::ptrdiff_t count) {
        T* out = allocate(count);
        if (out) std::memcpy(static_cast<void*>(out), data, size_t(count) * sizeof(T));
    }

    TSharedArray(const TSharedArray& other) noexcept : d_(other.d_) {
        if (d_) d_->Ref.fetch_add(1, std::memory_order_relaxed);
    }
    TSharedArray(TSharedArray&& other) noexcept : d_(std::exchange(other.d_, nullptr)) {}
    TSharedArray& operator=(const TSharedArray& other) noexcept {
        TSharedArray(other).swap(*this);
        return *this;
    }
    TSharedArray& operator=(TSharedArray&& other) noexcept {
        TSharedArray(std::move(other)).swap(*this);
        return *this;
    }
    ~TSharedArray() { release(); }

    // A handle of count elements left for the caller to fill through `out` before the handle is
    // shared.
    static TSharedArray Uninitialized(std::ptrdiff_t count, T*& out) {
        TSharedArray a;
        out = a.allocate(count);
        return a;
    }

    void swap(TSharedArray& other) noexcept { std::swap(d_, other.d_); }
    void Clear() noexcept { TSharedArray().swap(*this); }

    bool IsEmpty() const noexcept { return d_ == nullptr; }
    int32_t Count() const noexcept { return d_ ? d_->Count : 0; }
    const T* Data() const noexcept { return d_ ? reinterpret_cast<const T*>(d_ + 1) : nullptr; }
    const T& operator[](int32_t i) const noexcept { return Data()[i]; }
    const T* begin() const noexcept { return Data(); }
    const T* end() const noexcept { return Data() + Count(); }

    // Both handles hold the same block (not merely equal contents).
    bool SharesWith(const TSharedArray& other) const noexcept { return d_ == other.d_; }

    friend bool operator==(const TSharedArray& a, const TSharedArray& b) noexcept {
        if (a.d_ == b.d_) return true;
        return a.Count() == b.Count() && std::memcmp(a.Data(), b.Data(), size_t(a.Count()) * sizeof(T)) == 0;
    }

private:
    T* allocate(std::ptrdiff_t count) {
        if (count <= 0) return nullptr;
        if (count > std::ptrdiff_t(INT32_MAX)) throw std::length_error("TSharedArray: too many elements");
        void* block = ::operator new(sizeof(Header) + size_t(count) * sizeof(T));
        d_ = new (block) Header{{1}, int32_t(count)};
        return reinterpret_cast<T*>(d_ + 1);
    }

    void release() noexcept {
        if (d_ && d_->Ref.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            d_->~Header();
            ::operator delete(static_cast<void*>(d_));
        }
        d_ = nullptr;
    }

    Header* d_ = nullptr;
};

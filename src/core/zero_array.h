// Zero-filled arrays that keep their storage for the next use.
//
// A fresh calloc'd block costs nothing until its pages are written, and a block
// that is reused is cleared with one memset over memory that is already mapped;
// either way no page is touched twice. Allocation failure is a result, not an abort.
#pragma once

#include <cstddef>
#include <cstring>

#include "core/byte_buffer.h"

template <typename T>
class ZeroArray {
public:
    // All count elements 0 afterwards; false (and empty) when the memory cannot be had.
    bool Reset(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) {
            Release();
            return false;
        }
        if (count <= capacity_ && data_) {
            std::memset(data_.get(), 0, count * sizeof(T));
        } else {
            data_ = AllocateZeroedBytes(count * sizeof(T));
            capacity_ = data_ ? count : 0;
            if (!data_) {
                size_ = 0;
                return false;
            }
        }
        size_ = count;
        return true;
    }

    void Release() {
        data_.reset();
        capacity_ = size_ = 0;
    }

    T* Data() { return reinterpret_cast<T*>(data_.get()); }
    const T* Data() const { return reinterpret_cast<const T*>(data_.get()); }
    size_t Size() const { return size_; }
    T& operator[](size_t i) { return Data()[i]; }
    const T& operator[](size_t i) const { return Data()[i]; }

private:
    ByteBuffer data_;  // calloc'd, so aligned for any T
    size_t capacity_ = 0;
    size_t size_ = 0;
};

// Zero-filled arrays that keep their storage for the next use.
//
// A fresh calloc'd block costs nothing until its pages are written, and a block
// that is reused is cleared with one memset over memory that is already mapped;
// either way no page is touched twice. Allocation failure is a result, not an abort.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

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
            data_.reset(static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T))));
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

    T* Data() { return data_.get(); }
    const T* Data() const { return data_.get(); }
    size_t Size() const { return size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T[], Free> data_;
    size_t capacity_ = 0;
    size_t size_ = 0;
};

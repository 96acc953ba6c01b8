// A minimal owning pointer for COM interfaces: Release on reset and
// destruction, no implicit AddRef on attach.
#pragma once

#include <unknwn.h>

namespace toolkit {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // Storage for an [out] interface argument; the old pointer is released first.
    T** put() {
        reset();
        return &ptr_;
    }
    // Takes over a pointer that already carries a reference.
    void attach(T* p) {
        reset();
        ptr_ = p;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (ptr_) {
            T* p = ptr_;
            ptr_ = nullptr;
            p->Release();
        }
    }
    // Forgets the pointer without releasing it (for a server whose process is
    // gone, where even Release must not be called).
    void abandon() { ptr_ = nullptr; }

    // QueryInterface of any interface pointer into this one.
    template <class U>
    HRESULT queryFrom(U* source, REFIID iid) {
        reset();
        if (!source) return E_POINTER;
        return source->QueryInterface(iid, reinterpret_cast<void**>(&ptr_));
    }

private:
    T* ptr_ = nullptr;
};

}  // namespace toolkit

// Held<T>: the one toolkit reference a lookup or creation handed over,
// released whatever way the scope ends (or when the holder takes another).
#pragma once

namespace toolkit {

template <class T>
class Held {
public:
    Held() = default;
    explicit Held(T* object) : object_(object) {}
    ~Held() { reset(nullptr); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    void reset(T* object) {
        if (object_) object_->release();
        object_ = object;
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }

private:
    T* object_ = nullptr;
};

}  // namespace toolkit

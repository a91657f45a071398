#pragma once

#include <memory>

namespace calvoro {

// A pointer to an object that someone else owns and can end, with the owner's life
// token: once the token is gone the pointer reads as null, so a holder that outlives
// the owner does nothing instead of touching freed memory. Made from a plain pointer
// it is untracked (for objects that outlive every holder, such as a test's own).
template <class T> class WeakRef {
public:
    WeakRef() = default;
    WeakRef(T* object) : _object(object) {} // NOLINT: untracked by intent
    WeakRef(T* object, std::weak_ptr<const void> life)
        : _object(object), _life(std::move(life)), _tracked(true) {}

    T* get() const { return _tracked && _life.expired() ? nullptr : _object; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    // True once the owner has ended a tracked object.
    bool gone() const { return _tracked && _life.expired(); }

    friend bool operator==(const WeakRef& a, const T* b) { return a.get() == b; }

private:
    T* _object = nullptr;
    std::weak_ptr<const void> _life;
    bool _tracked = false;
};

} // namespace calvoro

// Reference counting in libwebrtc's shape: objects handed to the WebRTC layer are reference
// counted and held through rtc::scoped_refptr.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace rtc {

enum class RefCountReleaseStatus { kDroppedLastRef, kOtherRefsRemained };

class RefCountInterface {
 public:
  virtual void AddRef() const = 0;
  virtual RefCountReleaseStatus Release() const = 0;

 protected:
  virtual ~RefCountInterface() = default;
};

template <class T>
class scoped_refptr {
 public:
  typedef T element_type;

  scoped_refptr() = default;
  scoped_refptr(std::nullptr_t) {}  // NOLINT: implicit as in libwebrtc
  scoped_refptr(T* p) : ptr_(p) {   // NOLINT
    if (ptr_)
      ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr<T>& r) : scoped_refptr(r.ptr_) {}
  template <typename U>
  scoped_refptr(const scoped_refptr<U>& r) : scoped_refptr(r.get()) {}  // NOLINT
  scoped_refptr(scoped_refptr<T>&& r) noexcept : ptr_(r.release()) {}
  template <typename U>
  scoped_refptr(scoped_refptr<U>&& r) noexcept : ptr_(r.release()) {}  // NOLINT
  ~scoped_refptr() {
    if (ptr_)
      ptr_->Release();
  }

  T* get() const { return ptr_; }
  // Converts to the raw pointer as libwebrtc's does, so a reference can be passed where an
  // operation takes a plain pointer (CreateAudioTrack(label, factory->CreateAudioSource(...))).
  operator T*() const { return ptr_; }  // NOLINT
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }

  // Gives up the reference without releasing it.
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

  scoped_refptr<T>& operator=(T* p) {
    if (p)
      p->AddRef();
    if (ptr_)
      ptr_->Release();
    ptr_ = p;
    return *this;
  }
  scoped_refptr<T>& operator=(const scoped_refptr<T>& r) { return *this = r.ptr_; }
  template <typename U>
  scoped_refptr<T>& operator=(const scoped_refptr<U>& r) {
    return *this = r.get();
  }
  scoped_refptr<T>& operator=(scoped_refptr<T>&& r) noexcept {
    scoped_refptr<T>(std::move(r)).swap(*this);
    return *this;
  }
  template <typename U>
  scoped_refptr<T>& operator=(scoped_refptr<U>&& r) noexcept {
    scoped_refptr<T>(std::move(r)).swap(*this);
    return *this;
  }

  void swap(scoped_refptr<T>& r) noexcept { std::swap(ptr_, r.ptr_); }

 private:
  T* ptr_ = nullptr;
};

template <typename T, typename U>
bool operator==(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
  return a.get() == b.get();
}
template <typename T, typename U>
bool operator!=(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
  return !(a == b);
}
template <typename T>
bool operator==(const scoped_refptr<T>& a, std::nullptr_t) {
  return a.get() == nullptr;
}
template <typename T>
bool operator!=(const scoped_refptr<T>& a, std::nullptr_t) {
  return a.get() != nullptr;
}

// Adds a thread-safe reference count to T; the object deletes itself with its last reference.
template <class T>
class RefCountedObject : public T {
 public:
  template <class... Args>
  explicit RefCountedObject(Args&&... args) : T(std::forward<Args>(args)...) {}

  void AddRef() const override { count_.fetch_add(1, std::memory_order_relaxed); }
  RefCountReleaseStatus Release() const override {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
      return RefCountReleaseStatus::kDroppedLastRef;
    }
    return RefCountReleaseStatus::kOtherRefsRemained;
  }
  virtual bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

 protected:
  ~RefCountedObject() override = default;

 private:
  mutable std::atomic<int> count_{0};
};

template <typename T, typename... Args>
scoped_refptr<T> make_ref_counted(Args&&... args) {
  return scoped_refptr<T>(new RefCountedObject<T>(std::forward<Args>(args)...));
}

}  // namespace rtc

// A counted reference to a platform object: one reference of its own, released when the
// holder goes.
#pragma once

#include <utility>

template <class T>
class TapeloomComRef {
 public:
  TapeloomComRef() = default;
  TapeloomComRef(const TapeloomComRef&) = delete;
  TapeloomComRef& operator=(const TapeloomComRef&) = delete;
  TapeloomComRef(TapeloomComRef&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  TapeloomComRef& operator=(TapeloomComRef&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  ~TapeloomComRef() { Reset(); }

  // A reference of our own on an object someone else holds.
  static TapeloomComRef Retain(T* p) {
    TapeloomComRef r;
    r.p_ = p;
    if (p != nullptr) p->AddRef();
    return r;
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // The slot a creating call fills; what it held is released first.
  T** Put() {
    Reset();
    return &p_;
  }
  // Gives up the reference to the caller.
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void Reset() {
    if (p_ != nullptr) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }

 private:
  T* p_ = nullptr;
};

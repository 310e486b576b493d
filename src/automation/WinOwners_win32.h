// Windows only: one owner for each kind of Windows resource the module holds, so that
// no path through the code gives one back by hand, twice, or not at all.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "automation/ScopeExit.h"

namespace nc::win {

// Which value of a kind means "nothing held". Kernel handles come back empty in two
// ways: CreateMutex, OpenMutex and CreateProcess give NULL, CreateFile gives
// INVALID_HANDLE_VALUE.
enum class empty_as { null, invalid_handle };

// Owns one value of a handle-like type T, given back by Close(value) (what Close
// returns is not looked at); Empty says which value means "nothing held".
template <typename T, auto Close, empty_as Empty = empty_as::null>
class unique_any {
 public:
  using pointer = T;

  unique_any() noexcept = default;
  explicit unique_any(pointer value) noexcept : value_(value) {}
  unique_any(unique_any&& other) noexcept : value_(other.release()) {}
  unique_any& operator=(unique_any&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_any(const unique_any&) = delete;
  unique_any& operator=(const unique_any&) = delete;
  ~unique_any() { reset(); }

  pointer get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != empty(); }
  // The caller owns the value from now on.
  pointer release() noexcept { return std::exchange(value_, empty()); }
  void reset(pointer value = empty()) noexcept {
    const pointer old = std::exchange(value_, value);
    if (old != empty()) Close(old);
  }
  // For an out-parameter: what was held is given back first.
  pointer* put() noexcept {
    reset();
    return &value_;
  }
  // The slot as it is, for a callee that frees what it finds there and stores its own.
  pointer* addressof() noexcept { return &value_; }
  void swap(unique_any& other) noexcept { std::swap(value_, other.value_); }

 private:
  static pointer empty() noexcept {
    if constexpr (Empty == empty_as::invalid_handle) {
      static_assert(std::is_same_v<T, HANDLE>, "only kernel handles are empty as INVALID_HANDLE_VALUE");
      return INVALID_HANDLE_VALUE;
    } else {
      return nullptr;
    }
  }

  pointer value_ = empty();
};

using unique_hkey = unique_any<HKEY, &RegCloseKey>;
using unique_bstr = unique_any<BSTR, &SysFreeString>;
using unique_safearray = unique_any<SAFEARRAY*, &SafeArrayDestroy>;
template <typename Gdi>
using unique_gdi = unique_any<Gdi, &DeleteObject>;
using unique_hfont = unique_gdi<HFONT>;
using unique_hbitmap = unique_gdi<HBITMAP>;
using unique_hbrush = unique_gdi<HBRUSH>;
using unique_handle = unique_any<HANDLE, &CloseHandle>;
using unique_hfile = unique_any<HANDLE, &CloseHandle, empty_as::invalid_handle>;
// A block the system allocated with LocalAlloc for the caller (FormatMessage, ACL calls).
template <typename Block>
using unique_hlocal = unique_any<Block, &LocalFree>;
using unique_sid = unique_any<PSID, &FreeSid>;
using unique_hmodule = unique_any<HMODULE, &FreeLibrary>;
// A memory device context of our own (CreateCompatibleDC); not one from GetDC.
using unique_hdc = unique_any<HDC, &DeleteDC>;

inline unique_bstr make_bstr(const wchar_t* text) { return unique_bstr(SysAllocString(text)); }

// A window's device context (the screen's for none) from GetDC, given back to that
// window with ReleaseDC.
class window_dc {
 public:
  explicit window_dc(HWND window) noexcept : window_(window), dc_(GetDC(window)) {}
  ~window_dc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  window_dc(const window_dc&) = delete;
  window_dc& operator=(const window_dc&) = delete;

  HDC get() const noexcept { return dc_; }
  explicit operator bool() const noexcept { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

// A VARIANT held by value: initialised when made, cleared when it goes. Moving hands
// the value over and leaves the source empty.
class unique_variant {
 public:
  unique_variant() noexcept { VariantInit(&value_); }
  unique_variant(unique_variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
  unique_variant& operator=(unique_variant&& other) noexcept {
    if (this != &other) {
      VariantClear(&value_);
      value_ = other.value_;
      VariantInit(&other.value_);
    }
    return *this;
  }
  unique_variant(const unique_variant&) = delete;
  unique_variant& operator=(const unique_variant&) = delete;
  ~unique_variant() { VariantClear(&value_); }

  // Takes over what a VARIANT holds; the source is left empty and owns nothing.
  static unique_variant adopt(VARIANT& source) noexcept {
    unique_variant v;
    v.value_ = source;
    VariantInit(&source);
    return v;
  }

  VARIANT* get() noexcept { return &value_; }
  const VARIANT* get() const noexcept { return &value_; }
  VARIANT& operator*() noexcept { return value_; }
  const VARIANT& operator*() const noexcept { return value_; }
  VARIANT* operator->() noexcept { return &value_; }
  const VARIANT* operator->() const noexcept { return &value_; }
  // For an out-parameter: the old value is cleared first.
  VARIANT* put() noexcept {
    reset();
    return &value_;
  }
  void reset() noexcept {
    VariantClear(&value_);
    VariantInit(&value_);
  }
  // The caller owns the value from now on.
  VARIANT release() noexcept {
    VARIANT out = value_;
    VariantInit(&value_);
    return out;
  }

 private:
  VARIANT value_;
};

// The arguments of one DISPPARAMS: contiguous VARIANTs, each cleared at the end.
class variant_list {
 public:
  explicit variant_list(std::size_t count) : items_(count) {
    for (VARIANT& v : items_) VariantInit(&v);
  }
  variant_list(const variant_list&) = delete;
  variant_list& operator=(const variant_list&) = delete;
  ~variant_list() {
    for (VARIANT& v : items_) VariantClear(&v);
  }
  VARIANT& operator[](std::size_t i) { return items_[i]; }
  VARIANT* data() { return items_.data(); }
  std::size_t size() const { return items_.size(); }

 private:
  std::vector<VARIANT> items_;
};

// An EXCEPINFO whose strings are freed when it goes, unless handed on.
class unique_excepinfo {
 public:
  unique_excepinfo() noexcept = default;
  unique_excepinfo(unique_excepinfo&& other) noexcept : value_(other.release()) {}
  unique_excepinfo& operator=(unique_excepinfo&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = other.release();
    }
    return *this;
  }
  unique_excepinfo(const unique_excepinfo&) = delete;
  unique_excepinfo& operator=(const unique_excepinfo&) = delete;
  ~unique_excepinfo() { reset(); }

  EXCEPINFO* get() noexcept { return &value_; }
  const EXCEPINFO* get() const noexcept { return &value_; }
  const EXCEPINFO* operator->() const noexcept { return &value_; }
  EXCEPINFO* operator->() noexcept { return &value_; }
  void reset() noexcept {
    SysFreeString(value_.bstrSource);
    SysFreeString(value_.bstrDescription);
    SysFreeString(value_.bstrHelpFile);
    value_ = EXCEPINFO{};
  }
  // The caller owns the strings from now on.
  EXCEPINFO release() noexcept { return std::exchange(value_, EXCEPINFO{}); }

 private:
  EXCEPINFO value_{};
};

// A counted reference to a COM object: AddRef when shared, Release when dropped.
template <typename Interface>
class com_ptr {
 public:
  com_ptr() noexcept = default;
  com_ptr(std::nullptr_t) noexcept {}
  // Shares an object the caller keeps: this takes a reference of its own.
  explicit com_ptr(Interface* object) noexcept : ptr_(object) {
    if (ptr_) ptr_->AddRef();
  }
  com_ptr(const com_ptr& other) noexcept : com_ptr(other.ptr_) {}
  com_ptr(com_ptr&& other) noexcept : ptr_(other.detach()) {}
  com_ptr& operator=(const com_ptr& other) noexcept {
    com_ptr(other).swap(*this);
    return *this;
  }
  com_ptr& operator=(com_ptr&& other) noexcept {
    com_ptr(std::move(other)).swap(*this);
    return *this;
  }
  ~com_ptr() { reset(); }

  Interface* get() const noexcept { return ptr_; }
  Interface* operator->() const noexcept { return ptr_; }
  Interface& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  void reset() noexcept {
    if (Interface* old = std::exchange(ptr_, nullptr)) old->Release();
  }
  // Takes over a reference the caller already holds (a fresh object, an out-parameter).
  void attach(Interface* owned) noexcept {
    reset();
    ptr_ = owned;
  }
  // Hands the reference to the caller.
  Interface* detach() noexcept { return std::exchange(ptr_, nullptr); }
  // For an out-parameter.
  Interface** put() noexcept {
    reset();
    return &ptr_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  void swap(com_ptr& other) noexcept { std::swap(ptr_, other.ptr_); }

  // The same object through another of its interfaces; empty when it has none.
  template <typename Other>
  com_ptr<Other> query(REFIID iid) const noexcept {
    com_ptr<Other> other;
    if (ptr_) ptr_->QueryInterface(iid, other.put_void());
    return other;
  }

 private:
  Interface* ptr_ = nullptr;
};

// A reference the caller already holds, now owned.
template <typename Interface>
com_ptr<Interface> attach_com(Interface* owned) noexcept {
  com_ptr<Interface> p;
  p.attach(owned);
  return p;
}

}  // namespace nc::win

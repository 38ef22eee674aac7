#pragma once
// Failures as values: Error carries a text and, where the product defines one,
// a message key or a library's error code; Result<T> holds a T or an Error.
// Plain values, no sharing.
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace talmora {

struct Error {
  std::string text;  // human-readable cause, in the language the caller chose
  std::string key;   // message key of the catalogue, or empty
  int code = 0;      // errno or another numeric cause, 0 when none
  // The library's own code (its enum with its category), compared by value;
  // empty where the library names none.
  std::error_code ec;

  static Error fromErrno(std::string prefix, int err);
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error err) : v_(std::move(err)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error err) : err_(std::move(err)) {}
  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

}  // namespace talmora

/*
 * Carries either a value or an error as a return value. A function returns a plain T or the Err
 * wrapper made by err(), and both convert implicitly to its Result; the wrapper keeps the two
 * apart even when T and E are the same type. Callers test ok() or the bool conversion before they
 * take value() or error().
 */
#pragma once
// A value or an error. Nothing is thrown across a command boundary: functions that can fail
// return a Result, and callers look at it.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}
// Copies the text into a string; the template above would decay a literal to a bare pointer.
inline Err<std::string> err(const char* e) { return Err<std::string>{std::string(e)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Takes any Err whose payload converts to E, and drops out of overload resolution otherwise.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U, E>>>
  Result(Err<U> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Calling this on an error throws std::bad_variant_access, as error() does on a value.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : T(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

// std::variant can't hold void, so a flag marks failure; error() on a success gives a default-made
// E.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class U, class = std::enable_if_t<std::is_convertible_v<U, E>>>
  Result(Err<U> e) : e_(E(std::move(e.error))), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_{};
  bool failed_ = false;
};

using Status = Result<void, std::string>;

}  // namespace base

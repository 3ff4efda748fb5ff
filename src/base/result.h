// A small result type for the module's fallible operations.
//
// g++ 12 in C++20 mode has no std::expected, so this is a minimal, move-only
// stand-in: a Result<T, E> holds either a value or an error, never both, and
// must not be ignored. Errors are values that travel up the call chain; each
// subsystem keeps its own error type and the boundary converts it once.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace zv {

// Wraps an error so that Result's constructors can tell it from a value even
// when T and E are the same type.
template <typename E>
struct Failure {
  E error;
};

template <typename E>
Failure<std::decay_t<E>> fail(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

// Stands in for "no value" in Result<Unit, E>.
struct Unit {};

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> failure)  // NOLINT: implicit by design
      : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

  Result(Result&&) noexcept = default;
  Result& operator=(Result&&) noexcept = default;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  E& error() & {
    assert(!ok());
    return std::get<1>(state_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

 private:
  std::variant<T, E> state_;
};

}  // namespace zv

#define ZV_CONCAT_INNER(a, b) a##b
#define ZV_CONCAT(a, b) ZV_CONCAT_INNER(a, b)

// Evaluates `expr` (a Result); on failure returns its error from the enclosing
// function, which must return a Result with a compatible error type.
#define ZV_TRY(expr)                                                                \
  do {                                                                              \
    auto&& zv_try_result_ = (expr);                                                 \
    if (!zv_try_result_.ok()) return ::zv::fail(std::move(zv_try_result_).error()); \
  } while (0)

// Declares or assigns `lhs` from the value of `expr` (a Result), or returns its
// error. Expands into several statements: do not use it as the body of an
// unbraced if or loop.
#define ZV_ASSIGN_OR_RETURN(lhs, expr) ZV_ASSIGN_OR_RETURN_IMPL(ZV_CONCAT(zv_result_, __LINE__), lhs, expr)
// `lhs` is a declaration and `tmp` a fresh name, so neither can take the
// parentheses clang-tidy asks for; `expr` already has them.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)            \
  auto tmp = (expr);                                        \
  if (!tmp.ok()) return ::zv::fail(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)

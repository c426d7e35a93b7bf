#pragma once
// Runs a coroutine on the runtime from a test's thread and gives its value, whatever its type:
// Asio's task completion wants a value with an empty state, which a Result lacks, so the value
// travels in an optional.

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commons/runtime/runtime.hpp"

namespace halvane::testing {

// The coroutine's value in an optional, for a runtime's task.
template <class T>
boost::asio::awaitable<std::optional<T>> in_optional(boost::asio::awaitable<T> inner) {
  co_return co_await std::move(inner);
}

template <class T>
T run_on(commons::runtime::Runtime& runtime, boost::asio::awaitable<T> aw) {
  return std::move(*runtime.block_on(in_optional(std::move(aw))));
}

}  // namespace halvane::testing

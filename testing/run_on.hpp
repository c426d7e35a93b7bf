#pragma once
// Runs a coroutine on the runtime from a test's thread and gives its value, whatever its type:
// Asio's task completion wants a value with an empty state, which a Result lacks, so the value
// travels in an optional.

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commons/runtime/runtime.hpp"

namespace halvane::testing {

template <class T>
T run_on(commons::runtime::Runtime& runtime, boost::asio::awaitable<T> aw) {
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  return std::move(*runtime.block_on(wrapped(std::move(aw))));
}

}  // namespace halvane::testing

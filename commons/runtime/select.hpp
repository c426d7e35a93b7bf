#pragma once
// Waiting on several sources at once; the first one wins and the others are cancelled.
//
//   auto r = co_await select(rx, sleep(std::chrono::seconds(5)));
//   if (r.index() == 0) { std::optional<Msg>& m = std::get<0>(r); ... } else { /* timed out */ }
//
// A source is a Receiver<T>& (its value is the std::optional<T> recv() would give) or an
// asio::awaitable<U> (its value is U, std::monostate for void). A receiver that loses keeps its
// message buffered: nothing is taken from a channel unless that channel wins. select returns once
// every losing source has finished its cancellation, so sources must be cancellable (timers,
// channel operations, socket operations). An exception thrown by the winning source is rethrown.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>

#include "commons/runtime/runtime.hpp"

namespace commons::runtime {

namespace detail {

template <class A>
struct SourceTraits;

template <class T>
struct SourceTraits<Receiver<T>&> {
  using value = std::optional<T>;
};

template <class U>
struct SourceTraits<asio::awaitable<U>> {
  using value = Value<U>;
};

template <class A>
using source_value_t =
    typename SourceTraits<std::conditional_t<std::is_lvalue_reference_v<A>, A, std::remove_cvref_t<A>>>::value;

// The suspended select(), resumed once every source has finished.
struct Resume {
  virtual ~Resume() = default;
  virtual void resume() = 0;
};

template <class Handler>
struct ResumeWith final : Resume {
  explicit ResumeWith(Handler h) : handler(std::move(h)) {}
  void resume() override { std::move(handler)(); }
  Handler handler;
};

template <class... Values>
struct SelectCore {
  static constexpr std::size_t N = sizeof...(Values);
  explicit SelectCore(Executor ex) : outer(ex), strand(asio::make_strand(ex)), pending(static_cast<int>(N)) {}

  Executor outer;  // where the waiting coroutine resumes
  Strand strand;
  std::atomic<int> winner{-1};
  std::atomic<int> pending;
  std::array<asio::cancellation_signal, N> signals;
  std::array<std::function<void()>, N> cancels;  // set on the strand while the sources start
  std::optional<std::variant<Values...>> result;
  std::exception_ptr error;
  std::unique_ptr<Resume> done;

  bool try_win(int i) {
    int none = -1;
    return winner.compare_exchange_strong(none, i, std::memory_order_acq_rel);
  }

  // While the sources start, a source may already finish (an awaitable that completes at once);
  // the others are cancelled when all have started.
  bool starting = true;
  int deferred_winner = -1;

  // Runs on the strand.
  void cancel_others(int won) {
    if (starting) {
      deferred_winner = won;
      return;
    }
    for (std::size_t j = 0; j < N; ++j) {
      if (static_cast<int>(j) != won && cancels[j]) cancels[j]();
    }
  }

  // A source whose operation was destroyed unfinished (its context shut down): the select can
  // never resume, so the waiting task's handler goes now, and with it the task that holds this core.
  void lost() { auto d = std::move(done); }

  void finish() {
    if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      asio::post(outer, [d = std::move(done)]() mutable { d->resume(); });
    }
  }
};

template <class T, class Core, std::size_t I>
struct SelectRecvWaiter final : RecvWaiter<T> {
  explicit SelectRecvWaiter(std::shared_ptr<Core> c) : core(std::move(c)) {}
  ~SelectRecvWaiter() override {
    if (!settled) core->lost();
  }
  asio::execution_context* context() const override { return &asio::query(core->strand, asio::execution::context); }
  bool claim() override { return core->try_win(static_cast<int>(I)); }
  void complete(std::optional<T> v) override {
    settled = true;
    asio::post(core->strand, [core = core, v = std::move(v)]() mutable {
      core->result.emplace(std::in_place_index<I>, std::move(v));
      core->cancel_others(static_cast<int>(I));
      core->finish();
    });
  }
  void abandon() override {
    settled = true;
    core->finish();
  }
  void cancelled() override {
    settled = true;
    core->finish();
  }
  std::shared_ptr<Core> core;
  bool settled = false;
};

template <std::size_t I, class Core, class T>
void start_source(const std::shared_ptr<Core>& core, Receiver<T>& rx) {
  const auto& state = rx.state();
  if (!state) {
    // A receiver of no channel has ended already.
    SelectRecvWaiter<T, Core, I> w(core);
    if (w.claim()) {
      w.complete(std::nullopt);
    } else {
      w.abandon();
    }
    return;
  }
  auto token = state->take_or_wait(std::make_unique<SelectRecvWaiter<T, Core, I>>(core));
  if (token != 0) {
    core->cancels[I] = [weak = std::weak_ptr<ChannelState<T>>(state), token] {
      if (auto s = weak.lock()) s->cancel_recv(token);
    };
  }
}

// An awaitable of no value wins with an empty alternative.
template <std::size_t I, class Core, class... V>
void set_awaited(Core& core, V&&... v) {
  if constexpr (sizeof...(V) == 0) {
    core.result.emplace(std::in_place_index<I>, std::monostate{});
  } else {
    core.result.emplace(std::in_place_index<I>, std::forward<V>(v)...);
  }
}

// The completion of an awaitable source; destroyed uncalled (its context shut down), the select is lost.
template <std::size_t I, class Core>
struct AwaitedDone {
  explicit AwaitedDone(std::shared_ptr<Core> c) : core(std::move(c)) {}
  AwaitedDone(AwaitedDone&&) noexcept = default;
  AwaitedDone& operator=(AwaitedDone&&) = delete;
  ~AwaitedDone() {
    if (core) core->lost();
  }
  template <class... V>
  void operator()(std::exception_ptr e, V&&... v) {
    auto c = std::move(core);
    if (c->try_win(static_cast<int>(I))) {
      if (e) {
        c->error = e;
      } else {
        set_awaited<I>(*c, std::forward<V>(v)...);
      }
      c->cancel_others(static_cast<int>(I));
    }
    c->finish();
  }
  std::shared_ptr<Core> core;
};

template <std::size_t I, class Core, class U>
void start_source(const std::shared_ptr<Core>& core, asio::awaitable<U>& aw) {
  core->cancels[I] = [c = core.get()] { c->signals[I].emit(asio::cancellation_type::all); };
  asio::co_spawn(core->strand, std::move(aw),
                 asio::bind_cancellation_slot(core->signals[I].slot(), AwaitedDone<I, Core>(core)));
}

}  // namespace detail

template <class... Sources>
asio::awaitable<std::variant<detail::source_value_t<Sources>...>> select(Sources&&... sources) {
  static_assert(sizeof...(Sources) >= 1, "select needs at least one source");
  using Core = detail::SelectCore<detail::source_value_t<Sources>...>;
  auto core = std::make_shared<Core>(co_await asio::this_coro::executor);
  // Awaitables are taken over here; receivers are used by reference.
  auto held =
      std::tuple<std::conditional_t<std::is_lvalue_reference_v<Sources>, Sources, std::remove_cvref_t<Sources>>...>(
          std::forward<Sources>(sources)...);
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        core->done = std::make_unique<detail::ResumeWith<std::decay_t<decltype(handler)>>>(std::move(handler));
        // Start on the strand, so no source completes before every source has started.
        asio::dispatch(core->strand, [&held, core] {
          [&]<std::size_t... I>(std::index_sequence<I...>) { (detail::start_source<I>(core, std::get<I>(held)), ...); }
          (std::index_sequence_for<Sources...>{});
          core->starting = false;
          if (core->deferred_winner >= 0) core->cancel_others(core->deferred_winner);
        });
      },
      asio::use_awaitable);
  if (core->error) std::rethrow_exception(core->error);
  co_return std::move(*core->result);
}

}  // namespace commons::runtime

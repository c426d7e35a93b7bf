#pragma once
// Channels between tasks: bounded (a capacity), unbounded, and one-shot.
//
// Many Sender handles (copyable), one Receiver. Awaited through Asio:
//   co_await rx.recv()   -> std::optional<T>: the next message; nullopt once every sender is gone
//                           and the buffer is drained (no buffered message is ever dropped).
//   co_await tx.send(v)  -> bool: waits while a bounded channel is full; false when the receiver
//                           is gone (the value is dropped).
//   tx.try_send(v)       -> TrySend::Sent / Full / Closed, never waits.
// blocking_recv / blocking_send are for threads outside the runtime: they block the calling
// thread and must not be used on a runtime worker; blocking_recv_until also gives up at a deadline.
// Pending recv and send operations honour Asio cancellation (operation_aborted); a cancelled
// receive loses no message. Operations still pending when their execution context shuts down are
// destroyed with it, as the context's own operations are: a task waiting on a channel that its own
// frame keeps alive is freed then instead of never.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace commons::runtime {

namespace asio = boost::asio;

enum class TrySend { Sent, Full, Closed };

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

// A channel as its execution contexts see it: at their shutdown the operations that wait on it
// for them are destroyed, without completing (as a context destroys its own pending operations).
struct WaiterOwner {
  virtual ~WaiterOwner() = default;
  virtual void drop_waiters(asio::execution_context& context) = 0;
};

// Tells `context` about `owner`; the result lives as long as the context's record of its
// channels, so a channel asks again only when it waits for a context it has not told yet.
std::weak_ptr<void> watch_waiters(asio::execution_context& context, std::weak_ptr<WaiterOwner> owner);

template <class Handler>
asio::execution_context* context_of(const Handler& h) {
  return &asio::query(asio::get_associated_executor(h), asio::execution::context);
}

// Someone waiting for the next message (or the end). claim() is asked under the channel lock
// before a message is taken out for it; a waiter that declines is dropped with abandon() and the
// message stays buffered. complete/abandon/cancelled are called outside the lock, exactly one of
// them, once.
template <class T>
struct RecvWaiter {
  virtual ~RecvWaiter() = default;
  // The execution context it completes on; none for a thread that blocks.
  virtual asio::execution_context* context() const { return nullptr; }
  virtual bool claim() { return true; }
  virtual void complete(std::optional<T> v) = 0;
  virtual void abandon() {}
  virtual void cancelled() = 0;
};

template <class T>
struct SendWaiter {
  explicit SendWaiter(T v) : value(std::move(v)) {}
  virtual ~SendWaiter() = default;
  virtual asio::execution_context* context() const { return nullptr; }
  virtual void complete(bool delivered) = 0;
  virtual void cancelled() = 0;
  std::optional<T> value;
  std::uint64_t token = 0;
};

template <class Handler, class... Args>
void post_handler(Handler&& h, Args&&... args) {
  auto ex = asio::get_associated_executor(h);
  asio::post(ex, [h = std::forward<Handler>(h), ... a = std::forward<Args>(args)]() mutable {
    std::move(h)(std::move(a)...);
  });
}

template <class T>
struct RecvCancel;
template <class T>
struct SendCancel;

// A waiter is queued, its cancellation handler installed and the state kept alive for watch()
// all under the lock: once the lock is released another thread may complete the waiter, resume
// its task and drop the last handle on the channel.
template <class T>
struct ChannelState final : WaiterOwner, std::enable_shared_from_this<ChannelState<T>> {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  std::mutex m;
  std::deque<T> buf;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver = true;
  // Receives waiting in arrival order (one Receiver, but several of its operations may wait,
  // e.g. in a select); only while buf is empty.
  std::deque<std::pair<std::uint64_t, std::unique_ptr<RecvWaiter<T>>>> rx_waiters;
  std::deque<std::unique_ptr<SendWaiter<T>>> tx_waiters;  // only while buf is full
  std::uint64_t next_token = 0;
  // The context this channel last told about itself (see watch_waiters).
  asio::execution_context* watched = nullptr;
  std::weak_ptr<void> watched_alive;

  // Under the lock: the context of a waiter just queued, when it does not know this channel yet.
  asio::execution_context* unwatched_locked(asio::execution_context* context) const {
    if (!context || (context == watched && !watched_alive.expired())) return nullptr;
    return context;
  }

  // Outside the lock; the caller holds a reference to this channel.
  void watch(asio::execution_context* context) {
    if (!context) return;
    auto alive = watch_waiters(*context, this->weak_from_this());
    std::lock_guard lock(m);
    watched = context;
    watched_alive = std::move(alive);
  }

  void drop_waiters(asio::execution_context& context) override {
    std::vector<std::unique_ptr<RecvWaiter<T>>> rx;
    std::vector<std::unique_ptr<SendWaiter<T>>> tx;
    {
      std::lock_guard lock(m);
      std::erase_if(rx_waiters, [&](auto& w) {
        if (w.second->context() != &context) return false;
        rx.push_back(std::move(w.second));
        return true;
      });
      std::erase_if(tx_waiters, [&](auto& w) {
        if (w->context() != &context) return false;
        tx.push_back(std::move(w));
        return true;
      });
    }
    // Destroyed here, outside the lock: what their handlers hold may reach this channel again.
  }

  // Hands the value to a waiting receiver or buffers it; with `wait` a full channel queues the
  // sender instead of refusing (Full), and `slot` then gets the queued send's cancellation.
  template <class Slot = asio::cancellation_slot>
  TrySend offer(T& v, std::unique_ptr<SendWaiter<T>>* wait = nullptr, Slot slot = {}) {
    std::unique_lock lock(m);
    if (!receiver) return TrySend::Closed;
    if (!rx_waiters.empty()) {
      // The first waiter that still wants a message takes it; waiters that lost their select
      // are dropped. When none is left the message is buffered.
      std::vector<std::unique_ptr<RecvWaiter<T>>> declined;
      std::unique_ptr<RecvWaiter<T>> taker;
      while (!rx_waiters.empty() && !taker) {
        auto w = std::move(rx_waiters.front().second);
        rx_waiters.pop_front();
        if (w->claim()) {
          taker = std::move(w);
        } else {
          declined.push_back(std::move(w));
        }
      }
      if (!taker) buf.push_back(std::move(v));
      lock.unlock();
      for (auto& w : declined) w->abandon();
      if (taker) taker->complete(std::move(v));
      return TrySend::Sent;
    }
    if (buf.size() < capacity) {
      buf.push_back(std::move(v));
      return TrySend::Sent;
    }
    if (wait) {
      const std::uint64_t token = ++next_token;
      (*wait)->token = token;
      auto* context = unwatched_locked((*wait)->context());
      tx_waiters.push_back(std::move(*wait));
      if (slot.is_connected()) slot.template emplace<SendCancel<T>>(this->weak_from_this(), token);
      auto self = context ? this->shared_from_this() : nullptr;
      lock.unlock();
      watch(context);
    }
    return TrySend::Full;
  }

  // Takes the next message for `w` now, or leaves `w` waiting, its cancellation in `slot`.
  // Returns the token of the wait (0 when `w` was already completed or abandoned).
  template <class Slot = asio::cancellation_slot>
  std::uint64_t take_or_wait(std::unique_ptr<RecvWaiter<T>> w, Slot slot = {}) {
    std::unique_lock lock(m);
    if (buf.empty() && senders > 0 && receiver) {
      std::uint64_t token = ++next_token;
      auto* context = unwatched_locked(w->context());
      rx_waiters.emplace_back(token, std::move(w));
      if (slot.is_connected()) slot.template emplace<RecvCancel<T>>(this->weak_from_this(), token);
      auto self = context ? this->shared_from_this() : nullptr;
      lock.unlock();
      watch(context);
      return token;
    }
    if (!w->claim()) {
      lock.unlock();
      w->abandon();
      return 0;
    }
    std::optional<T> v;
    std::unique_ptr<SendWaiter<T>> admitted;
    if (!buf.empty()) {
      v.emplace(std::move(buf.front()));
      buf.pop_front();
      admitted = admit_locked();
    }
    lock.unlock();
    if (admitted) admitted->complete(true);
    w->complete(std::move(v));
    return 0;
  }

  std::optional<T> try_take() {
    std::unique_lock lock(m);
    if (buf.empty()) return std::nullopt;
    std::optional<T> v(std::move(buf.front()));
    buf.pop_front();
    auto admitted = admit_locked();
    lock.unlock();
    if (admitted) admitted->complete(true);
    return v;
  }

  // A slot is free again: the oldest waiting sender's value goes into the buffer.
  std::unique_ptr<SendWaiter<T>> admit_locked() {
    if (tx_waiters.empty() || buf.size() >= capacity) return nullptr;
    auto w = std::move(tx_waiters.front());
    tx_waiters.pop_front();
    buf.push_back(std::move(*w->value));
    w->value.reset();
    return w;
  }

  void cancel_recv(std::uint64_t token) {
    std::unique_lock lock(m);
    for (auto it = rx_waiters.begin(); it != rx_waiters.end(); ++it) {
      if (it->first == token) {
        auto w = std::move(it->second);
        rx_waiters.erase(it);
        lock.unlock();
        w->cancelled();
        return;
      }
    }
  }

  void cancel_send(std::uint64_t token) {
    std::unique_lock lock(m);
    for (auto it = tx_waiters.begin(); it != tx_waiters.end(); ++it) {
      if ((*it)->token == token) {
        auto w = std::move(*it);
        tx_waiters.erase(it);
        lock.unlock();
        w->cancelled();
        return;
      }
    }
  }

  void add_sender() {
    std::lock_guard lock(m);
    ++senders;
  }

  void drop_sender() {
    std::unique_lock lock(m);
    if (--senders > 0 || rx_waiters.empty()) return;
    auto waiters = std::move(rx_waiters);  // buf is empty: the end of the stream, for everyone
    rx_waiters.clear();
    lock.unlock();
    for (auto& [token, w] : waiters) {
      if (w->claim()) {
        w->complete(std::nullopt);
      } else {
        w->abandon();
      }
    }
  }

  void drop_receiver() {
    std::unique_lock lock(m);
    receiver = false;
    std::deque<T> dropped;
    dropped.swap(buf);
    auto waiters = std::move(tx_waiters);
    tx_waiters.clear();
    auto receivers = std::move(rx_waiters);
    rx_waiters.clear();
    lock.unlock();
    for (auto& s : waiters) s->complete(false);
    for (auto& [token, w] : receivers) w->cancelled();
  }

  bool receiver_gone() {
    std::lock_guard lock(m);
    return !receiver;
  }

  bool drained_and_closed() {
    std::lock_guard lock(m);
    return buf.empty() && senders == 0;
  }
};

template <class T, class Handler>
struct AsyncRecvWaiter final : RecvWaiter<T> {
  explicit AsyncRecvWaiter(Handler h)
      : handler(std::move(h)),
        work(asio::make_work_guard(asio::get_associated_executor(handler))),
        where(context_of(handler)) {}
  asio::execution_context* context() const override { return where; }
  void complete(std::optional<T> v) override {
    work.reset();
    post_handler(std::move(handler), boost::system::error_code(), std::move(v));
  }
  void cancelled() override {
    work.reset();
    post_handler(std::move(handler), boost::system::error_code(asio::error::operation_aborted), std::optional<T>());
  }
  Handler handler;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
  asio::execution_context* where;
};

template <class T, class Handler>
struct AsyncSendWaiter final : SendWaiter<T> {
  AsyncSendWaiter(T v, Handler h)
      : SendWaiter<T>(std::move(v)),
        handler(std::move(h)),
        work(asio::make_work_guard(asio::get_associated_executor(handler))),
        where(context_of(handler)) {}
  asio::execution_context* context() const override { return where; }
  void complete(bool delivered) override {
    work.reset();
    post_handler(std::move(handler), boost::system::error_code(), delivered);
  }
  void cancelled() override {
    work.reset();
    post_handler(std::move(handler), boost::system::error_code(asio::error::operation_aborted), false);
  }
  Handler handler;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
  asio::execution_context* where;
};

template <class T>
struct BlockingRecvWaiter final : RecvWaiter<T> {
  void complete(std::optional<T> v) override { result.set_value(std::move(v)); }
  void cancelled() override { result.set_value(std::nullopt); }
  std::promise<std::optional<T>> result;
};

template <class T>
struct TimedRecvWaiter final : RecvWaiter<T> {
  void complete(std::optional<T> v) override { result.set_value({std::move(v), false}); }
  void cancelled() override { result.set_value({std::nullopt, true}); }
  std::promise<std::pair<std::optional<T>, bool>> result;
};

template <class T>
struct BlockingSendWaiter final : SendWaiter<T> {
  using SendWaiter<T>::SendWaiter;
  void complete(bool delivered) override { result.set_value(delivered); }
  void cancelled() override { result.set_value(false); }
  std::promise<bool> result;
};

template <class T>
struct RecvCancel {
  RecvCancel(std::weak_ptr<ChannelState<T>> s, std::uint64_t t) : state(std::move(s)), token(t) {}
  std::weak_ptr<ChannelState<T>> state;
  std::uint64_t token;
  void operator()(asio::cancellation_type) const {
    if (auto s = state.lock()) s->cancel_recv(token);
  }
};

template <class T>
struct SendCancel {
  SendCancel(std::weak_ptr<ChannelState<T>> s, std::uint64_t t) : state(std::move(s)), token(t) {}
  std::weak_ptr<ChannelState<T>> state;
  std::uint64_t token;
  void operator()(asio::cancellation_type) const {
    if (auto s = state.lock()) s->cancel_send(token);
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  // A sender of no channel: every send reports Closed.
  Sender() = default;
  Sender(const Sender& o) : state_(o.state_) {
    if (state_) state_->add_sender();
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      Sender copy(o);
      swap(copy);
    }
    return *this;
  }
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Sender() { reset(); }

  void swap(Sender& o) noexcept { state_.swap(o.state_); }
  // Drops this handle; the channel ends when the last one goes.
  void reset() {
    if (auto s = std::move(state_)) s->drop_sender();
  }
  explicit operator bool() const noexcept { return state_ != nullptr; }
  // True when the receiver is gone (or this sender belongs to no channel).
  bool is_closed() const { return !state_ || state_->receiver_gone(); }

  TrySend try_send(T v) const {
    if (!state_) return TrySend::Closed;
    return state_->offer(v);
  }

  // Completes with true once the value is in the channel, false when the receiver is gone.
  template <class Token = const asio::use_awaitable_t<>&>
  auto send(T v, Token&& token = asio::use_awaitable) const {
    return asio::async_initiate<Token, void(boost::system::error_code, bool)>(
        [state = state_](auto handler, T value) mutable {
          using H = std::decay_t<decltype(handler)>;
          if (!state) {
            detail::post_handler(std::move(handler), boost::system::error_code(), false);
            return;
          }
          auto slot = asio::get_associated_cancellation_slot(handler);
          std::unique_ptr<detail::SendWaiter<T>> w =
              std::make_unique<detail::AsyncSendWaiter<T, H>>(std::move(value), std::move(handler));
          TrySend r = state->offer(*w->value, &w, slot);
          if (r != TrySend::Full) w->complete(r == TrySend::Sent);
        },
        token, std::move(v));
  }

  // Blocks the calling thread while the channel is full. Not for runtime workers.
  bool blocking_send(T v) const {
    if (!state_) return false;
    std::unique_ptr<detail::SendWaiter<T>> w = std::make_unique<detail::BlockingSendWaiter<T>>(std::move(v));
    auto fut = static_cast<detail::BlockingSendWaiter<T>*>(w.get())->result.get_future();
    TrySend r = state_->offer(*w->value, &w);
    if (r != TrySend::Full) return r == TrySend::Sent;
    return fut.get();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Closes the channel: buffered messages are dropped and senders see Closed.
  void reset() {
    if (auto s = std::move(state_)) s->drop_receiver();
  }
  explicit operator bool() const noexcept { return state_ != nullptr; }
  // True once every sender is gone and nothing is buffered.
  bool is_closed() const { return !state_ || state_->drained_and_closed(); }

  // The next message; nullopt once the channel has ended.
  template <class Token = const asio::use_awaitable_t<>&>
  auto recv(Token&& token = asio::use_awaitable) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::optional<T>)>(
        [state = state_](auto handler) {
          using H = std::decay_t<decltype(handler)>;
          if (!state) {
            detail::post_handler(std::move(handler), boost::system::error_code(), std::optional<T>());
            return;
          }
          auto slot = asio::get_associated_cancellation_slot(handler);
          state->take_or_wait(std::make_unique<detail::AsyncRecvWaiter<T, H>>(std::move(handler)), slot);
        },
        token);
  }

  // A buffered message, if any; never waits.
  std::optional<T> try_recv() { return state_ ? state_->try_take() : std::nullopt; }

  // Blocks the calling thread until a message or the end. Not for runtime workers.
  std::optional<T> blocking_recv() {
    if (!state_) return std::nullopt;
    auto w = std::make_unique<detail::BlockingRecvWaiter<T>>();
    auto fut = w->result.get_future();
    state_->take_or_wait(std::move(w));
    return fut.get();
  }

  // As blocking_recv, but gives up at the deadline. `timed_out` is set when it gave up; otherwise
  // `value` is the message, or none once the channel has ended.
  struct Timed {
    std::optional<T> value;
    bool timed_out = false;
  };
  Timed blocking_recv_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) return {};
    auto w = std::make_unique<detail::TimedRecvWaiter<T>>();
    auto fut = w->result.get_future();
    const std::uint64_t token = state_->take_or_wait(std::move(w));
    // A message that arrives while the wait is being cancelled is still delivered.
    if (token != 0 && fut.wait_until(deadline) == std::future_status::timeout) state_->cancel_recv(token);
    auto [value, timed_out] = fut.get();
    return {std::move(value), timed_out};
  }

  // For select(): the shared state of the channel.
  const std::shared_ptr<detail::ChannelState<T>>& state() const { return state_; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

// A channel that holds at most `capacity` messages (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  return make_channel<T>(capacity == 0 ? 1 : capacity);
}

// A channel whose sender never waits.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return make_channel<T>(std::numeric_limits<std::size_t>::max());
}

// One value, once. The receiver learns that the sender is gone when it is dropped unsent.
template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(Sender<T> tx) : tx_(std::move(tx)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;

  // False when the receiver is gone or a value was sent already.
  bool send(T v) {
    if (!tx_) return false;
    bool ok = tx_.try_send(std::move(v)) == TrySend::Sent;
    tx_.reset();
    return ok;
  }
  bool is_closed() const { return tx_.is_closed(); }

 private:
  Sender<T> tx_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(Receiver<T> rx) : rx_(std::move(rx)) {}

  // The value, or nullopt when the sender was dropped without sending ("sender gone").
  template <class Token = const asio::use_awaitable_t<>&>
  auto recv(Token&& token = asio::use_awaitable) {
    return rx_.recv(std::forward<Token>(token));
  }
  std::optional<T> try_recv() { return rx_.try_recv(); }
  std::optional<T> blocking_recv() { return rx_.blocking_recv(); }
  Receiver<T>& receiver() { return rx_; }

 private:
  Receiver<T> rx_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto [tx, rx] = channel<T>(1);
  return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

}  // namespace commons::runtime

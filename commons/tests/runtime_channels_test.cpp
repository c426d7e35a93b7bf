#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "commons/runtime/channel.hpp"
#include "commons/runtime/runtime.hpp"
#include "commons/runtime/select.hpp"

using namespace commons::runtime;
using namespace std::chrono_literals;

namespace {

struct RuntimeFixture : ::testing::Test {
  std::shared_ptr<Runtime> rt;
  void SetUp() override {
    auto r = Runtime::start(Options{.worker_threads = 3, .blocking_threads = 2});
    ASSERT_TRUE(r.ok());
    rt = r.value();
  }
  void TearDown() override { rt->shutdown(); }
};

}  // namespace

TEST_F(RuntimeFixture, BoundedSendWaitsWhileTheChannelIsFull) {
  rt->block_on([]() -> asio::awaitable<void> {
    auto [tx, rx] = channel<int>(2);
    EXPECT_TRUE(co_await tx.send(1));
    EXPECT_TRUE(co_await tx.send(2));
    EXPECT_EQ(tx.try_send(3), TrySend::Full);

    // The third send cannot finish while the channel is full: the timer wins and the cancelled
    // send leaves nothing behind.
    auto r = co_await select(tx.send(3), sleep(20ms));
    EXPECT_EQ(r.index(), 1u);

    // A waiting send goes through as soon as the receiver makes room, in order.
    auto sender = spawn([](Sender<int> tx) -> asio::awaitable<bool> { co_return co_await tx.send(3); }(tx));
    EXPECT_EQ(co_await rx.recv(), 1);
    EXPECT_EQ(co_await rx.recv(), 2);
    EXPECT_EQ(co_await rx.recv(), 3);
    EXPECT_EQ(co_await sender.join(), std::optional<bool>(true));
    EXPECT_EQ(rx.try_recv(), std::nullopt);
  }());
}

TEST_F(RuntimeFixture, ReceiverGetsEveryBufferedMessageThenTheEnd) {
  rt->block_on([]() -> asio::awaitable<void> {
    auto [tx, rx] = channel<std::string>(8);
    Sender<std::string> second = tx;
    EXPECT_EQ(tx.try_send("a"), TrySend::Sent);
    EXPECT_EQ(second.try_send("b"), TrySend::Sent);
    EXPECT_EQ(tx.try_send("c"), TrySend::Sent);
    tx.reset();
    EXPECT_FALSE(rx.is_closed());  // one sender is left
    second.reset();
    EXPECT_EQ(co_await rx.recv(), "a");
    EXPECT_EQ(co_await rx.recv(), "b");
    EXPECT_EQ(co_await rx.recv(), "c");
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
    EXPECT_TRUE(rx.is_closed());
  }());
}

TEST_F(RuntimeFixture, WaitingReceiverWakesWithTheEndWhenTheLastSenderGoes) {
  // Many rounds: the end may arrive, and the task finish with the channel's last handle, while
  // the worker that queued the receive is still telling its context about the channel (a fault
  // there shows as a leak under the sanitizers).
  for (int round = 0; round < 2000; ++round) {
    auto [tx, rx] = unbounded_channel<int>();
    auto waiting = spawn(rt->executor(), [](Receiver<int> rx) -> asio::awaitable<std::optional<int>> {
      co_return co_await rx.recv();
    }(std::move(rx)));
    std::thread dropper([tx = std::move(tx)]() mutable { tx.reset(); });
    dropper.join();
    auto r = waiting.blocking_join();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, std::nullopt);
  }
}

TEST_F(RuntimeFixture, SeveralWaitingReceivesOfOneReceiverAreServedInOrder) {
  auto [tx, rx] = unbounded_channel<int>();
  auto waiter = [](Receiver<int>& rx) -> asio::awaitable<std::optional<int>> { co_return co_await rx.recv(); };
  auto strand = rt->make_strand();
  auto first = spawn(strand, waiter(rx));
  auto second = spawn(strand, waiter(rx));
  auto third = spawn(strand, waiter(rx));
  // Let all three reach their wait before anything is sent.
  asio::post(strand, [tx = tx]() { tx.try_send(1); });
  asio::post(strand, [tx = tx]() { tx.try_send(2); });
  asio::post(strand, [tx = std::move(tx)]() mutable { tx.reset(); });
  EXPECT_EQ(first.blocking_join(), std::optional<std::optional<int>>(1));
  EXPECT_EQ(second.blocking_join(), std::optional<std::optional<int>>(2));
  EXPECT_EQ(third.blocking_join(), std::optional<std::optional<int>>(std::in_place));
}

TEST_F(RuntimeFixture, UnboundedChannelNeverBlocksItsSender) {
  // Named references, not a structured binding: the coroutine below captures them.
  auto channel = unbounded_channel<int>();
  auto& tx = channel.first;
  auto& rx = channel.second;
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(tx.try_send(i), TrySend::Sent);
  EXPECT_TRUE(tx.blocking_send(100000));  // from a thread outside the runtime: returns at once
  rt->block_on([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await tx.send(100001));
    for (int i = 0; i <= 100001; ++i) {
      auto v = co_await rx.recv();
      if (v != i) {
        ADD_FAILURE() << "message " << i << " missing";
        co_return;
      }
    }
  }());
}

TEST_F(RuntimeFixture, SendersSeeClosedOnceTheReceiverIsGone) {
  auto [tx, rx] = channel<int>(1);
  EXPECT_EQ(tx.try_send(1), TrySend::Sent);
  auto blocked =
      spawn(rt->executor(), [](Sender<int> tx) -> asio::awaitable<bool> { co_return co_await tx.send(2); }(tx));
  rx.reset();
  EXPECT_EQ(blocked.blocking_join(), std::optional<bool>(false));
  EXPECT_EQ(tx.try_send(3), TrySend::Closed);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.blocking_send(4));
  EXPECT_EQ(Sender<int>().try_send(5), TrySend::Closed);
}

TEST_F(RuntimeFixture, BlockingHelpersWorkAcrossThreads) {
  auto [tx, rx] = channel<int>(1);
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 50; ++i) tx.blocking_send(i);  // waits while the one slot is taken
  });
  for (int i = 0; i < 50; ++i) EXPECT_EQ(rx.blocking_recv(), i);
  producer.join();
  EXPECT_EQ(rx.blocking_recv(), std::nullopt);
}

TEST_F(RuntimeFixture, OneshotDeliversOnceOrReportsTheSenderGone) {
  rt->block_on([]() -> asio::awaitable<void> {
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_TRUE(tx.send("reply"));
    EXPECT_FALSE(tx.send("again"));
    EXPECT_EQ(co_await rx.recv(), "reply");
    EXPECT_EQ(co_await rx.recv(), std::nullopt);

    auto [gone_tx, gone_rx] = oneshot<int>();
    auto waiter = spawn([](OneshotReceiver<int> rx) -> asio::awaitable<std::optional<int>> {
      co_return co_await rx.recv();
    }(std::move(gone_rx)));
    { auto dropped = std::move(gone_tx); }
    EXPECT_EQ(co_await waiter.join(), std::optional<std::optional<int>>(std::in_place));  // the task ran: "sender gone"

    auto [late_tx, late_rx] = oneshot<int>();
    { auto dropped = std::move(late_rx); }
    EXPECT_TRUE(late_tx.is_closed());
    EXPECT_FALSE(late_tx.send(1));
  }());
}

TEST_F(RuntimeFixture, SelectWakesOnTheFirstSource) {
  rt->block_on([]() -> asio::awaitable<void> {
    auto [tx, rx] = unbounded_channel<int>();
    // A message that arrives later beats a long timer.
    auto producer = spawn([](Sender<int> tx) -> asio::awaitable<void> {
      co_await sleep(5ms);
      tx.try_send(42);
    }(tx));
    auto r = co_await select(rx, sleep(60s));
    EXPECT_EQ(r.index(), 0u);
    if (r.index() == 0) {
      EXPECT_EQ(std::get<0>(r), 42);
    }
    co_await producer.join();

    // A short timer beats an empty channel; a message sent afterwards is not lost.
    auto t = co_await select(rx, sleep(1ms));
    EXPECT_EQ(t.index(), 1u);
    tx.try_send(7);
    EXPECT_EQ(co_await rx.recv(), 7);

    // Two ready channels: exactly one message is taken, the other stays buffered.
    auto [tx2, rx2] = unbounded_channel<int>();
    tx.try_send(1);
    tx2.try_send(2);
    auto both = co_await select(rx, rx2);
    EXPECT_EQ(both.index(), 0u);
    if (both.index() == 0) {
      EXPECT_EQ(std::get<0>(both), 1);
    }
    EXPECT_EQ(rx2.try_recv(), 2);

    // The end of a channel is a result like any other.
    auto [tx3, rx3] = unbounded_channel<int>();
    tx3.reset();
    auto ended = co_await select(sleep(60s), rx3);
    EXPECT_EQ(ended.index(), 1u);
    if (ended.index() == 1) {
      EXPECT_EQ(std::get<1>(ended), std::nullopt);
    }
  }());
}

TEST_F(RuntimeFixture, SelectLosesNoMessageUnderRacingSenders) {
  auto [tx, rx] = unbounded_channel<int>();
  constexpr int kCount = 2000;
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < kCount; ++i) tx.try_send(i);
  });
  int received = rt->block_on([](Receiver<int>& rx) -> asio::awaitable<int> {
    int next = 0;
    for (;;) {
      auto r = co_await select(rx, sleep(0ms));
      if (r.index() == 1) continue;
      auto v = std::get<0>(r);
      if (!v) co_return next;
      if (*v != next) {
        ADD_FAILURE() << "expected " << next << ", got " << *v;
        co_return next;
      }
      ++next;
    }
  }(rx));
  producer.join();
  EXPECT_EQ(received, kCount);
}

TEST_F(RuntimeFixture, SelectReturnsAtOnceWhenASourceIsReadyImmediately) {
  auto r = rt->block_on([]() -> asio::awaitable<std::size_t> {
    auto ready = []() -> asio::awaitable<int> { co_return 3; };
    auto a = co_await select(ready(), sleep(60s));
    auto b = co_await select(sleep(60s), ready(), sleep(60s));
    co_return a.index() * 10 + b.index();
  }());
  EXPECT_EQ(r, 1u);  // first select: source 0; second: source 1
}

TEST_F(RuntimeFixture, SelectRethrowsTheWinnersFailure) {
  EXPECT_THROW(rt->block_on([]() -> asio::awaitable<void> {
    co_await select(
        []() -> asio::awaitable<int> {
          throw std::runtime_error("broken source");
          co_return 0;
        }(),
        sleep(60s));
  }()),
               std::runtime_error);
}

TEST_F(RuntimeFixture, BlockingPoolRunsOffTheWorkers) {
  auto value = rt->block_on([]() -> asio::awaitable<std::string> {
    auto id = co_await spawn_blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(id, std::this_thread::get_id());
    co_await spawn_blocking([] {});
    try {
      co_await spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "disk on fire");
    }
    co_return co_await spawn_blocking([] { return std::string("done"); });
  }());
  EXPECT_EQ(value, "done");
}

TEST_F(RuntimeFixture, FailedTaskJoinsAsNothing) {
  auto h = spawn(rt->executor(), []() -> asio::awaitable<int> {
    throw std::runtime_error("task broke");
    co_return 1;
  }());
  EXPECT_EQ(h.blocking_join(), std::nullopt);
}

TEST_F(RuntimeFixture, StrandRunsItsWorkOneAtATimeInOrder) {
  auto strand = rt->make_strand();
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<int> order;
  auto [tx, rx] = oneshot<bool>();
  constexpr int kJobs = 500;
  for (int i = 0; i < kJobs; ++i) {
    asio::post(strand, [&, i] {
      if (inside.fetch_add(1) != 0) overlap = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  asio::post(strand, [tx = std::move(tx)]() mutable { tx.send(true); });
  EXPECT_EQ(rx.blocking_recv(), true);
  EXPECT_FALSE(overlap);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(RuntimeFixture, IntervalTicksAtOnceThenEveryPeriod) {
  auto elapsed = rt->block_on([]() -> asio::awaitable<std::chrono::steady_clock::duration> {
    Interval iv(co_await asio::this_coro::executor, 2ms);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) co_await iv.tick();
    co_return std::chrono::steady_clock::now() - start;
  }());
  EXPECT_GE(elapsed, 6ms);  // the first tick is immediate, then three periods
}

TEST(Runtime, FirstStartedIsTheProcessRuntimeUntilItShutsDown) {
  EXPECT_EQ(Runtime::current(), nullptr);
  auto a = Runtime::start(Options{.worker_threads = 1});
  ASSERT_TRUE(a.ok());
  auto b = Runtime::start(Options{.worker_threads = 1});
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(Runtime::current(), a.value());
  EXPECT_EQ(a.value()->worker_count(), 1u);
  auto h = spawn([]() -> asio::awaitable<int> { co_return 5; }());
  EXPECT_EQ(h.blocking_join(), 5);
  a.value()->shutdown();
  EXPECT_EQ(Runtime::current(), nullptr);
  b.value()->shutdown();
  auto orphan = spawn([]() -> asio::awaitable<int> { co_return 6; }());
  EXPECT_EQ(orphan.blocking_join(), std::nullopt);
}

// A task still suspended when its runtime shuts down is destroyed then, with what its frame
// holds, even while the runtime object itself lives on: a frame waiting on an operation of an
// object it owns (a stream's read, here a timer) would otherwise never be freed.
TEST(Runtime, ShutdownFreesTasksThatWereStillWaiting) {
  auto rt = Runtime::start(Options{.worker_threads = 2});
  ASSERT_TRUE(rt.ok());
  struct Holder {
    explicit Holder(Executor ex) : timer(ex) {}
    asio::steady_timer timer;
  };
  auto holder = std::make_shared<Holder>(rt.value()->executor());
  std::weak_ptr<Holder> seen = holder;
  std::atomic<bool> waiting{false};
  asio::co_spawn(
      rt.value()->make_strand(),
      [](std::shared_ptr<Holder> h, std::atomic<bool>& waiting) -> asio::awaitable<void> {
        h->timer.expires_after(std::chrono::hours(1));
        waiting = true;
        co_await h->timer.async_wait(asio::use_awaitable);
      }(std::move(holder), waiting),
      asio::detached);
  for (int i = 0; i < 500 && !waiting; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(seen.expired());
  rt.value()->shutdown();
  EXPECT_TRUE(seen.expired());
}

// The same for tasks waiting on a channel, which no context holds: a frame that owns the receiver
// it waits on (or the sender of a full channel it sends to, or a select over its receiver) forms a
// cycle that only the shutdown can break; so does a select, which its task holds and which holds
// the task until a source finishes.
TEST(Runtime, ShutdownFreesTasksWaitingOnTheirOwnChannels) {
  auto rt = Runtime::start(Options{.worker_threads = 2});
  ASSERT_TRUE(rt.ok());
  struct Held {};
  std::vector<std::weak_ptr<Held>> seen;
  std::atomic<int> waiting{0};
  auto spawn = [&](auto body) {
    auto held = std::make_shared<Held>();
    seen.push_back(held);
    asio::co_spawn(rt.value()->make_strand(), body(std::move(held), waiting), asio::detached);
  };
  spawn([](std::shared_ptr<Held> h, std::atomic<int>& waiting) -> asio::awaitable<void> {
    auto [tx, rx] = channel<int>(1);
    ++waiting;
    co_await rx.recv();  // tx lives in this frame: the channel never ends
    (void)h;
  });
  spawn([](std::shared_ptr<Held> h, std::atomic<int>& waiting) -> asio::awaitable<void> {
    auto [tx, rx] = channel<int>(1);
    tx.try_send(1);
    ++waiting;
    co_await tx.send(2);  // full, and the receiver that would make room is this frame's
    (void)h;
  });
  spawn([](std::shared_ptr<Held> h, std::atomic<int>& waiting) -> asio::awaitable<void> {
    auto [tx, rx] = channel<int>(1);
    auto [tx2, rx2] = channel<int>(1);
    ++waiting;
    co_await select(rx, rx2);
    (void)h;
  });
  spawn([](std::shared_ptr<Held> h, std::atomic<int>& waiting) -> asio::awaitable<void> {
    ++waiting;
    co_await select(sleep(std::chrono::hours(1)), sleep(std::chrono::hours(2)));
    (void)h;
  });
  for (int i = 0; i < 500 && waiting < 4; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(waiting, 4);
  std::this_thread::sleep_for(20ms);  // the last one reaches its wait
  for (auto& s : seen) EXPECT_FALSE(s.expired());
  rt.value()->shutdown();
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i].expired()) << "task " << i;
}

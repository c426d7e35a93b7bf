// Time in the engine: local wall time across daylight-saving changes, the schedule functions'
// next boundary, the callback functions and the scheduler's pending list, and callback chains run
// by the scheduler's thread through the execution service.

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <limits>
#include <set>
#include <thread>

#include "commons/clock.hpp"
#include "commons/logger/testing.hpp"
#include "commons/logic/callback.hpp"
#include "commons/logic/scheduled.hpp"
#include "commons/logic/service/execution.hpp"
#include "commons/runtime/channel.hpp"
#include "commons/tests/hlvm_support.hpp"
#include "testing/logic_fixture.hpp"
#include "testing/manual_clock.hpp"
#include "testing/temp_dir.hpp"

namespace commons {
namespace {

using namespace halvane::testing;

namespace cb = logic::callback;
namespace ex = logic::service::execution;
using halvane::testing::ManualClock;
using logic::block::BlockId;
using logic::block::LogicBlock;
using logic::events::BlockStateEvent;
using logic_config::schedules::Schedule;
using logic_config::schedules::ScheduleEntry;

// The process's zone is Europe/Warsaw while it lives (CET +1, CEST +2; in 2026 the clocks go
// forward on 29 March at 02:00 and back on 25 October at 03:00).
struct Warsaw {
  // Members are initialised before this body runs, so TZ already names Europe/Warsaw when tzset
  // reads it. A body that ran before env was set would load the old zone.
  Warsaw() { tzset(); }
  struct Reread {
    // Members are destroyed in reverse order of declaration: env puts the old TZ back first, then
    // this destructor makes the C library read it. Without it, later tests in the process would go
    // on computing in Warsaw time.
    ~Reread() { tzset(); }
  } reread;  // destroyed last: the zone of the restored TZ is read again
  // Must stay declared after reread, since that order is what restores the variable before the
  // zone is read again.
  halvane::testing::ScopedEnv env{"TZ", "Europe/Warsaw"};
};

// Gives Unix seconds for a UTC date and time, so expected values can be written as calendar times
// instead of long integers.
std::int64_t utc(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
  return rfc3339::from_parts(y, mo, d, h, mi, s).value().seconds;
}
// A wall time, counted like a Unix time.
std::int64_t wall(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
  // The number is the same as utc would give; the separate name marks that it reads a local clock.
  // At 2026-01-10 23:30 UTC the Warsaw wall count is 3600 higher than the Unix time, because the
  // clock there shows 00:30 on the 11th.
  return utc(y, mo, d, h, mi, s);
}

// to_local has one answer for an instant, but from_local may face a wall time that occurs twice or
// not at all. It therefore returns a pair, first and last, which the table checks on both sides of
// the two changes.
TEST(LocalTime, WallTimesAcrossDaylightSavingChanges) {
  Warsaw tz;
  // Winter and summer offsets, and the day rolling over at local midnight.
  EXPECT_EQ(clock::to_local(utc(2026, 1, 10, 23, 30)).wall, wall(2026, 1, 11, 0, 30));
  // Counted from local midnight, not from UTC midnight: 00:30 is 30 * 60 = 1800 seconds.
  EXPECT_EQ(clock::to_local(utc(2026, 1, 10, 23, 30)).time_of_day(), 1800u);
  EXPECT_EQ(clock::to_local(utc(2026, 1, 10, 23, 30)).midnight(), wall(2026, 1, 11, 0, 0));
  EXPECT_EQ(clock::to_local(utc(2026, 7, 1, 10, 0)).wall, wall(2026, 7, 1, 12, 0));

  struct Case {
    const char* what;
    std::int64_t wall;
    // The earliest and the latest instant showing this wall time. They are equal except in the
    // repeated autumn hour; for a skipped time both are the instant at which the gap ends.
    std::int64_t first, last;
  };
  // On 25 October 02:30 is first shown in summer time, 02:30 - 2 h = 00:30 UTC, and again in
  // winter time, 02:30 - 1 h = 01:30 UTC. On 29 March 02:00 to 02:59:59 do not exist, so 02:00,
  // 02:30 and the real 03:00 all map to 01:00 UTC.
  const Case cases[] = {
      {"an ordinary winter time", wall(2026, 1, 11, 8, 0), utc(2026, 1, 11, 7, 0), utc(2026, 1, 11, 7, 0)},
      {"an ordinary summer time", wall(2026, 7, 1, 12, 0), utc(2026, 7, 1, 10, 0), utc(2026, 7, 1, 10, 0)},
      {"skipped in spring: the end of the gap", wall(2026, 3, 29, 2, 30), utc(2026, 3, 29, 1, 0),
       utc(2026, 3, 29, 1, 0)},
      {"the first skipped second", wall(2026, 3, 29, 2, 0), utc(2026, 3, 29, 1, 0), utc(2026, 3, 29, 1, 0)},
      {"just before the gap", wall(2026, 3, 29, 1, 59, 59), utc(2026, 3, 29, 0, 59, 59), utc(2026, 3, 29, 0, 59, 59)},
      {"just after the gap", wall(2026, 3, 29, 3, 0), utc(2026, 3, 29, 1, 0), utc(2026, 3, 29, 1, 0)},
      {"repeated in autumn: both", wall(2026, 10, 25, 2, 30), utc(2026, 10, 25, 0, 30), utc(2026, 10, 25, 1, 30)},
      {"after the repeated hour", wall(2026, 10, 25, 3, 0), utc(2026, 10, 25, 2, 0), utc(2026, 10, 25, 2, 0)},
  };
  for (const auto& c : cases) {
    const auto got = clock::from_local(c.wall);
    EXPECT_EQ(got.first, c.first) << c.what;
    EXPECT_EQ(got.last, c.last) << c.what;
  }
}

// Builds a schedule whose windows are start and end seconds of the local day; 28800 is 8 * 3600,
// so 08:00. An empty list gives a schedule without entries, which leaves midnight as its boundary.
Schedule with_boundaries(std::vector<std::pair<std::uint32_t, std::uint32_t>> windows, std::uint8_t mode = 1) {
  Schedule s;
  s.i = 1;
  s.v = 5;
  s.m = {mode};
  // Both ends of a window count as boundaries in the tests below. The remaining entry fields are
  // the same for every window and play no part in the expected times.
  for (auto [st, et] : windows) s.e.push_back(ScheduleEntry{std::nullopt, mode, st, et, false, 2, 21});
  return s;
}

// next_activation gets an instant in UTC, looks for the next window edge on the local clock and
// gives back an instant in UTC. The result is strictly later than now, so a caller that wakes
// exactly on a boundary moves on to the following one.
TEST(ScheduleNextActivation, NextBoundaryOnTheLocalClockAcrossDaylightSavingChanges) {
  Warsaw tz;
  const auto day = with_boundaries({{28800, 43200}});   // 08:00-12:00
  const auto night = with_boundaries({{9000, 10800}});  // 02:30-03:00
  struct Case {
    const char* what;
    // A reference, so the schedules have to be declared before the table and outlive it.
    const Schedule& schedule;
    std::int64_t now;
    std::int64_t next;
  };
  // With no edges of its own, this schedule shows the fallback alone: the start of the next local
  // day.
  const Schedule none = with_boundaries({});
  // In January 09:00 UTC is 10:00 local, and the window's end at 12:00 local is 11:00 UTC. On the
  // autumn day 01:10 UTC is the second 02:10, so the next 02:30 is at 01:30 UTC, not back at
  // 00:30. From local midnight on 25 October, 22:00 UTC on the 24th, the following midnight is 25
  // hours away, so adding 86400 seconds would be an hour short.
  const Case cases[] = {
      {"10:00 gives today 12:00", day, utc(2026, 1, 11, 9, 0), utc(2026, 1, 11, 11, 0)},
      {"08:00 exactly gives 12:00 (strictly later)", day, utc(2026, 1, 11, 7, 0), utc(2026, 1, 11, 11, 0)},
      {"13:00 gives tomorrow 08:00", day, utc(2026, 1, 11, 12, 0), utc(2026, 1, 12, 7, 0)},
      {"no entries: tomorrow's midnight", none, utc(2026, 1, 11, 12, 0), utc(2026, 1, 11, 23, 0)},
      {"just before midnight rolls over to the next day", none, utc(2026, 1, 11, 22, 59, 59), utc(2026, 1, 11, 23, 0)},
      {"at midnight: the next one", none, utc(2026, 1, 11, 23, 0), utc(2026, 1, 12, 23, 0)},
      {"the night before spring: midnight of a 23-hour day", none, utc(2026, 3, 28, 12, 0), utc(2026, 3, 28, 23, 0)},
      {"spring day: 08:00 is in summer time", day, utc(2026, 3, 29, 0, 30), utc(2026, 3, 29, 6, 0)},
      {"spring day: a skipped 02:30 is when the gap ends", night, utc(2026, 3, 29, 0, 30), utc(2026, 3, 29, 1, 0)},
      {"autumn day: 02:30 the first time", night, utc(2026, 10, 25, 0, 10), utc(2026, 10, 25, 0, 30)},
      {"autumn day: inside the repeated hour, 02:30 still to come", night, utc(2026, 10, 25, 1, 10),
       utc(2026, 10, 25, 1, 30)},
      {"autumn day: after the change, 03:00 in winter time", night, utc(2026, 10, 25, 1, 40), utc(2026, 10, 25, 2, 0)},
      {"the day after autumn: midnight 25 hours on", none, utc(2026, 10, 24, 22, 0), utc(2026, 10, 25, 23, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(hlvm::ext::schedule::next_activation(c.schedule, c.now), c.next) << c.what;
}

// Records what the callback functions send.
struct RecordingScheduler : cb::CallbackScheduler {
  // Every callback handed over stays here, even after a cancel, so a test can compare the ids in
  // both lists.
  std::vector<cb::LogicCallback> scheduled;
  std::vector<std::uint64_t> cancelled;
  // Stores the callback and returns the id it already carries. Nothing is run, so the block's
  // pending entry stays as the script left it.
  std::uint64_t schedule(cb::LogicCallback c) override {
    scheduled.push_back(std::move(c));
    return scheduled.back().id;
  }
  void cancel(std::uint64_t id) override { cancelled.push_back(id); }
};

// A minimal descriptor with one number input and one number output, both defaulting to 0. Tests
// that need state variables or other channels change the returned copy.
LogicBlockDescriptor one_output(LogicBlockType group = LogicBlockType::Process) {
  LogicBlockDescriptor d;
  d.id = {"acme", "timer", 1};
  d.group = group;
  d.inputs = {io("i", VarType::Number, "0")};
  d.outputs = {io("o", VarType::Number, "0")};
  return d;
}

// The event that triggers a run of block "blk": integer 1 arriving on its input channel 1.
BlockStateEvent input_one() {
  return BlockStateEvent{
      {BlockId("blk"), 1}, logic::events::BlockIoDirection::Input, logic::events::BlockChannelValue::integer(1)};
}

// A successful callback::set leaves two traces that must agree: the callback sent to the
// scheduler, and its id in the block's state under the callback key. The table checks both, along
// with the conversion of the delay from milliseconds to a due time.
TEST(CallbackFunctions, DelaysArgumentsAndThePendingEntry) {
  const std::int64_t t0 = 1'800'000'000;
  struct Case {
    const char* what;
    std::string script;
    std::string error;                     // the run's failure, "" when it succeeds
    std::string log;                       // a record the run writes
    // In nanoseconds, while scripts give milliseconds: 5 in a script is 5'000'000 here. Empty
    // means that no entry may be left in the state.
    std::optional<std::int64_t> delay_ns;  // due_at - now of the one scheduled callback
  };
  // Fractions are dropped toward zero, so 1500.9 waits 1500 ms and -0.9 waits 0, not -1. The
  // largest 64-bit integer is refused because that many milliseconds overflow once turned into
  // nanoseconds. Argument numbers count from 0 over the whole call, which makes the map number 4.
  // When a second set fails, the first one's callback and entry remain, hence the 5 ms expected
  // there.
  const Case cases[] = {
      {"a delay of 0 is due at once", "callback::set(0, \"later\")\n", "", "Scheduling callback later", 0},
      {"a negative delay is due at once", "callback::set(-500, \"later\")\n", "", "", -500'000'000},
      {"a float is cut toward zero", "callback::set(1500.9, \"later\")\n", "", "", 1'500'000'000},
      {"a negative float too", "callback::set(-0.9, \"later\")\n", "", "", 0},
      {"true waits 1 ms", "callback::set(true, \"later\")\n", "", "", 1'000'000},
      {"a text delay", "callback::set(\"5\", \"later\")\n", "313", "incorrect type specified", std::nullopt},
      {"a number as the name", "callback::set(5, 7)\n", "313", "incorrect type specified", std::nullopt},
      {"a huge delay", "callback::set(9223372036854775807, \"later\")\n", "313", "callback: delay out of range",
       std::nullopt},
      {"a huge float", "callback::set(100000000000000000000000.0, \"later\")\n", "313", "callback: delay out of range",
       std::nullopt},
      {"a map as an extra argument", "callback::set(5, \"later\", 1, 2, map::new())\n", "313",
       "Incorrect type specified for argument 4", std::nullopt},
      {"a second set in the same run", "callback::set(5, \"later\")\ncallback::set(5, \"later\")\n", "313",
       "There must be at most one callback scheduled for execution for a given block", 5'000'000},
      {"after a clear a new one is accepted",
       "callback::set(5, \"later\")\ncallback::clear()\ncallback::set(7, \"later\")\n", "", "clear_callback called",
       7'000'000},
      {"a clear with nothing pending", "callback::clear()\n", "", "clear_callback called", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new bench per case, because an entry left in the state by one case would make the next
    // case's set fail.
    RunBench bench(one_output());
    auto scheduler = std::make_shared<RecordingScheduler>();
    // A clock that stands still, so the due time minus now is exactly the delay, with no time
    // added by the run itself.
    auto clock = std::make_shared<ManualClock>(ManualClock::at(t0, 250));
    bench.services.callbacks = scheduler;
    bench.services.clock = clock;
    const auto image = compile_script(c.script);
    // Has to exist before the run, as the cases look for records written during it.
    logger::testing::Capture logs;
    auto r = hlvm::execute_process(bench.run(image), input_one());
    // The failure carries just the code, such as 313; the readable reason goes to the log and is
    // checked there.
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error);
    if (!c.log.empty()) {
      EXPECT_TRUE(logs.contains(c.log)) << c.log;
    }
    const auto entry = bench.state->get(StateKey::callback());
    if (!c.delay_ns) {
      // Covers the refused calls as well as the plain clear: a set that fails its checks must not
      // leave the block looking as if a callback were pending.
      EXPECT_FALSE(entry.has_value());
      continue;
    }
    // Stops the test here, since back() on an empty vector would be undefined behaviour.
    ASSERT_FALSE(scheduler->scheduled.empty());
    // The last one counts: after set, clear, set the recorder holds two callbacks, and the entry
    // must belong to the second.
    const auto& last = scheduler->scheduled.back();
    // May be negative. A delay of -500 gives a due time half a second in the past, which the
    // scheduler treats as already due.
    EXPECT_EQ((last.due_at - clock->now()).count(), *c.delay_ns);
    // The function travels as the hash of its name, not as text.
    EXPECT_EQ(last.fn_hash, halang::vm::fn_hash("later"));
    EXPECT_EQ(last.block_id, BlockId("blk"));
    // The state keeps the callback's id, which is what a later clear needs to cancel it.
    EXPECT_TRUE(same(entry, I(static_cast<std::int64_t>(last.id))));
  }
}

// Two scripts run one after the other on the same bench. The second finds the id stored by the
// first because the block's state outlives a run.
TEST(CallbackFunctions, ExtraArgumentsAreCopiedAndAClearCancelsThePendingId) {
  RunBench bench(one_output());
  auto scheduler = std::make_shared<RecordingScheduler>();
  bench.services.callbacks = scheduler;
  const auto set = compile_script("callback::set(10, \"later\", 1, 2.5, \"t\", false)\n");
  ASSERT_TRUE(hlvm::execute_process(bench.run(set), input_one()).ok());
  ASSERT_EQ(scheduler->scheduled.size(), 1u);
  // The delay and the function name are not part of this list; it starts with the first extra
  // argument.
  const auto& args = *scheduler->scheduled[0].args;
  ASSERT_EQ(args.size(), 4u);
  // The values keep their types on the way: integer, float, text and boolean are each read back
  // through their own member.
  EXPECT_EQ(args[0].as_number()->i, 1);
  EXPECT_EQ(args[1].as_number()->f, 2.5);
  EXPECT_EQ(args[2].as_string().value(), "t");
  EXPECT_FALSE(args[3].as_number()->b);
  const auto clear = compile_script("callback::clear()\n");
  ASSERT_TRUE(hlvm::execute_process(bench.run(clear), input_one()).ok());
  // The clear sends the very id that was scheduled, and the next check shows that it removes the
  // entry as well, so a new set would be accepted.
  EXPECT_EQ(scheduler->cancelled, std::vector<std::uint64_t>{scheduler->scheduled[0].id});
  EXPECT_FALSE(bench.state->get(StateKey::callback()).has_value());
}

// Makes the command that adds a callback. Its kind is left at the default, the function hash is 0
// and the arguments are empty, as the pending list is tested by id and due time alone. A negative
// due_ms gives a time before the clock's zero point.
cb::CallbackCommand schedule_cmd(std::string block, std::uint64_t id, std::int64_t due_ms) {
  cb::CallbackCommand c;
  c.callback = cb::LogicCallback{BlockId(std::move(block)), std::vector<halang::value::Value>{}, 0, id,
                                 ManualClock::at(0) + std::chrono::milliseconds(due_ms)};
  return c;
}
// For a cancel the id is enough; the callback member stays default-constructed.
cb::CallbackCommand cancel_cmd(std::uint64_t id) {
  cb::CallbackCommand c;
  c.kind = cb::CallbackCommand::Kind::Cancel;
  c.id = id;
  return c;
}

// The pending list is driven by hand with given times instead of a thread, so the order of
// commands and passes is exact.
TEST(PendingCallbacks, PassesRunTheDueOnesInSchedulingOrder) {
  // Steps: "S id due_ms" schedules, "C id" cancels, "P ms" is a pass at that time; the ids run by
  // each pass.
  struct Step {
    char kind;
    std::uint64_t id;
    std::int64_t ms;
    // Read for 'P' steps alone, where an empty list means that the pass must run nothing.
    std::vector<std::uint64_t> ran = {};
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // With due times 30, 10 and 20 ms, a pass at 50 ms finds all three due and runs ids 1, 2, 3 as
  // they were added; sorting by due time would give 2, 3, 1. The empty pass at 99 ms shows that a
  // callback leaves the list once it has run. A due time equal to the pass counts as due.
  const Case cases[] = {
      {"due at or before now; later ones wait",
       {{'S', 1, 10}, {'S', 2, 20}, {'P', 0, 9, {}}, {'P', 0, 10, {1}}, {'P', 0, 25, {2}}, {'P', 0, 99, {}}}},
      {"everything late runs in the order of scheduling, not of due times",
       {{'S', 1, 30}, {'S', 2, 10}, {'S', 3, 20}, {'P', 0, 50, {1, 2, 3}}}},
      {"a cancel before the due pass wins; the others keep their order",
       {{'S', 1, 10}, {'S', 2, 10}, {'S', 3, 10}, {'C', 2, 0}, {'P', 0, 10, {1, 3}}}},
      {"a cancel after the run does nothing", {{'S', 1, 10}, {'P', 0, 10, {1}}, {'C', 1, 0}, {'P', 0, 20, {}}}},
      {"a cancel of an id never scheduled does nothing", {{'S', 1, 10}, {'C', 9, 0}, {'P', 0, 10, {1}}}},
      {"a negative due time is due at the first pass", {{'S', 1, -500}, {'P', 0, 0, {1}}}},
      {"one id cancels every entry of it", {{'S', 4, 10}, {'S', 4, 20}, {'C', 4, 0}, {'P', 0, 30, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cb::PendingCallbacks pending;
    for (const auto& s : c.steps) {
      if (s.kind == 'S') pending.apply(schedule_cmd("b", s.id, s.ms));
      if (s.kind == 'C') pending.apply(cancel_cmd(s.id));
      if (s.kind == 'P') {
        std::vector<std::uint64_t> ran;
        pending.process_due(ManualClock::at(0) + std::chrono::milliseconds(s.ms),
                            [&](cb::LogicCallback& x) { ran.push_back(x.id); });
        EXPECT_EQ(ran, s.ran) << "pass at " << s.ms;
      }
    }
  }
  cb::PendingCallbacks pending;
  // Without entries there is no due time at all, so a caller has to check before reading the
  // value.
  EXPECT_FALSE(pending.earliest_due());
  pending.apply(schedule_cmd("b", 1, 30));
  pending.apply(schedule_cmd("b", 2, 10));
  // The minimum over the list, not its front: the second callback, due at 10 ms, comes before the
  // first, due at 30 ms.
  EXPECT_EQ(*pending.earliest_due(), ManualClock::at(0) + std::chrono::milliseconds(10));
}

// A timed receive has three outcomes that a caller must tell apart: a value, timed_out, or
// neither, which means that the channel has ended.
TEST(ChannelTimedReceive, GivesTheMessageTheEndOrUpAtTheDeadline) {
  auto [tx, rx] = runtime::unbounded_channel<int>();
  auto r = rx.blocking_recv_until(std::chrono::steady_clock::now());
  // The deadline has already been reached and nothing was sent, but tx still exists, so this is a
  // timeout and not the end of the channel.
  EXPECT_TRUE(r.timed_out);
  tx.try_send(7);
  // The hour is just a bound that should not be reached: a message already queued is returned
  // without waiting.
  r = rx.blocking_recv_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.value, 7);
  // The sender moves into the thread and is destroyed with it. The message may arrive before or
  // during the wait; the receive must give 8 either way.
  std::thread later([tx = std::move(tx)]() mutable { tx.try_send(8); });
  r = rx.blocking_recv_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
  // Joining makes sure that the last sender is gone before the receive below, which expects the
  // end of the channel.
  later.join();
  EXPECT_EQ(r.value, 8);
  r = rx.blocking_recv_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(r.value);  // every sender gone
}

// Collects the events the listener gets and lets a test wait for a number of them.
struct WaitingListener : ex::BlockEventListener {
  // Called from the scheduler's thread as well as from the test's, hence the lock. Outputs are
  // noted as "block:channel=value", for example "t1:1=11", and registers with a leading "R "; the
  // states of one call come before its registers.
  void on_block_events(std::vector<logic::events::BlockStateEvent> states,
                       std::vector<logic::events::BlockRegisterEvent> registers) override {
    std::lock_guard g(m);
    for (const auto& e : states)
      seen.push_back(e.pointer.block_id.str() + ":" + std::to_string(e.pointer.channel_id) + "=" + e.value.to_text());
    for (const auto& e : registers) seen.push_back("R " + e.block_id + "=" + std::to_string(e.value));
    cv.notify_all();
  }
  // Returns a copy of all that was seen so far, which can be more than n. After 20 seconds it
  // gives up and returns what there is, so a missing event shows as a failed comparison instead of
  // a hang. With n = 0 it is a plain snapshot.
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock g(m);
    cv.wait_for(g, std::chrono::seconds(20), [&] { return seen.size() >= n; });
    return seen;
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
};

// Wires an execution service to a listener and to a callback channel. Blocks are placed first;
// start() then launches the thread that runs callbacks, and tests that need no such thread leave
// it out.
struct Engine {
  explicit Engine(std::shared_ptr<const clock::Clock> clock = clock::system()) {
    // The sending end goes into the service, and the receiving end waits in the engine until
    // start(). Commands sent before that stay queued in the channel.
    auto [scheduler, commands] = cb::callback_channel();
    service = std::make_shared<RwLock<ex::LogicBlockExecutionService>>(world.service, listener, scheduler, nullptr,
                                                                       std::make_shared<NoSchedules>(), modes, clock);
    this->commands = std::move(commands);
  }
  // Moves the receiving end into the task, so it may be called once. The thread goes by the system
  // clock even if the service was given another one.
  void start() { task = cb::spawn_callback_scheduler(service, std::move(commands), clock::system()); }
  // Stores a block together with its descriptor and code. The code belongs to the descriptor, so a
  // second block with the same descriptor id shares the first one's code and its own code argument
  // is ignored. A failed ASSERT here leaves this helper, not the test that called it.
  void place(std::string id, const LogicBlockDescriptor& d, const std::string& code,
             std::optional<descriptors::block::LogicBlockIOType> io_type = std::nullopt) {
    // The read guard is a temporary that ends with the condition, so the write lock taken below
    // does not wait for it.
    if (!world.descriptors->read()->get(d.id)) {
      ASSERT_TRUE(world.descriptors->write()->add(d, code).ok());
    }
    LogicBlock b;
    b.id = BlockId(std::move(id));
    b.group = d.group;
    b.io_type = io_type;
    b.descriptor_id = d.id;
    ASSERT_TRUE(world.blocks->write()->save("hub", b).ok());
  }

  halvane::testing::LogicWorld world;
  std::shared_ptr<WaitingListener> listener = std::make_shared<WaitingListener>();
  std::shared_ptr<FakeModes> modes = std::make_shared<FakeModes>();
  std::shared_ptr<RwLock<ex::LogicBlockExecutionService>> service;
  std::shared_ptr<cb::CallbackCommands> commands;
  // Declared last and so destroyed first: the thread ends while the service, the listener and the
  // world it works on still exist.
  std::unique_ptr<cb::CallbackSchedulerTask> task;
};

// The triggering run outputs nothing and just arms step with base 10. The three callback runs then
// count n to 1, 2 and 3 and output 11, 12 and 13; the third arms nothing, so the chain ends.
TEST(CallbackScheduler, RunsACallbackChainThroughTheExecutionService) {
  Engine engine;
  auto d = one_output();
  // The count lives in the block's state because script variables would not carry over from one
  // callback run to the next.
  d.state = {var("n", VarType::Number, "0")};
  // Each step outputs its count and arms the next until three ran; the arguments come along.
  engine.place("t1", d,
               "callback::set(0, \"step\", 10)\n"
               "extern fn step(base) {\n"
               "state::set(\"n\", state::get(\"n\") + 1)\n"
               "output::set(\"o\", base + state::get(\"n\"))\n"
               "if (state::get(\"n\") < 3) {\ncallback::set(-1, \"step\", base)\n}\n"
               "}\n");
  engine.start();
  {
    // The guard's scope ends before the wait below. Held any longer, it would keep the scheduler's
    // thread from getting the service, and no event would come.
    auto guard = engine.service->write();
    auto r = guard->execute(logic::block::VirtualIOPointer{BlockId("t1"), 1}, I(0), false, false);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  EXPECT_EQ(engine.listener->wait_for(3), (std::vector<std::string>{"t1:1=11", "t1:1=12", "t1:1=13"}));
  auto state = engine.service->read()->block_states().find(BlockId("t1"));
  // A run removes the entry it was started from, and the third run sets no new one.
  EXPECT_FALSE(state->get(StateKey::callback()).has_value());
}

// The "spin" block always has a callback due, which is the worst case for sharing the service's
// lock: a thread that drained its list under one lock would never let go.
TEST(CallbackScheduler, ACallbackRearmingAtOnceLeavesTheLockToOthersAndFailuresAreLogged) {
  Engine engine;
  auto d = one_output();
  d.state = {var("n", VarType::Number, "0")};
  engine.place("spin", d,
               "callback::set(0, \"again\")\n"
               "extern fn again() {\nstate::set(\"n\", state::get(\"n\") + 1)\ncallback::set(0, \"again\")\n}\n");
  // The descriptor already exists, so the empty text is ignored and "bad" also arms "again".
  engine.place("bad", d, "");  // the same script
  logger::testing::Capture logs;
  engine.start();
  {
    auto guard = engine.service->write();
    ASSERT_TRUE(guard->execute(logic::block::VirtualIOPointer{BlockId("spin"), 1}, I(0), false, false).ok());
  }
  // Other writers still get in while the callback keeps re-arming itself.
  auto state = engine.service->read()->block_states().find(BlockId("spin"));
  std::int64_t last = -1;
  // Takes the write lock fifty times against the busy scheduler. If the thread held on to it, the
  // loop would not finish.
  for (int i = 0; i < 50; ++i) {
    auto guard = engine.service->write();
    // Read under the guard, since the scheduler's thread changes n. std::get throws if the value
    // is missing its integer form, so this also checks that n stayed an integer.
    last = std::get<std::int64_t>(std::get<Number>(*state->get(StateKey::state("n"))).v);
  }
  // How many callbacks ran between two locks depends on thread timing, so no exact count is
  // expected.
  EXPECT_GE(last, 0);
  // A callback whose block was deleted meanwhile fails once, is logged and dropped.
  {
    // Both steps happen under one guard. The scheduler cannot run the new callback before the
    // block is removed, so it is certain to meet a missing block.
    auto guard = engine.service->write();
    ASSERT_TRUE(guard->execute(logic::block::VirtualIOPointer{BlockId("bad"), 1}, I(0), false, false).ok());
    ASSERT_TRUE(engine.world.blocks->write()->remove("hub", BlockId("bad")).ok());
  }
  // The failure is logged on another thread at an unknown moment, so the test polls with a time
  // limit; the check after the loop decides.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!logs.contains("Error executing logic block callback: bad, block not found") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_TRUE(logs.contains("Error executing logic block callback: bad, block not found"));
  engine.task.reset();  // the thread ends with callbacks pending
}

// The entry in the state is compared with the id of the call being run. The engine is not started:
// the entry and the calls are made by hand, which fixes an order that threads would leave to
// chance.
TEST(CallbackScheduler, ARunRemovesOnlyItsOwnPendingEntry) {
  // A callback cleared and set again before the first one ran: the first one's run leaves the
  // second one's entry in place.
  Engine engine;
  engine.place("b", one_output(), "extern fn f() {\n}\n");
  auto guard = engine.service->write();
  // This first run creates the block's state, which the lookup after it needs.
  ASSERT_TRUE(guard->execute(logic::block::VirtualIOPointer{BlockId("b"), 1}, I(0), false, false).ok());
  auto state = guard->block_states().find(BlockId("b"));
  // Stands for the second set: id 41 is pending while the call with id 40 is still on its way.
  state->insert_entry(StateKey::callback(), Number::Int(41));
  hlvm::CallbackCall stale{halang::vm::fn_hash("f"), std::vector<halang::value::Value>{}, 40};
  ASSERT_TRUE(
      guard->execute(logic::block::VirtualIOPointer{BlockId("b"), 0}, I(0), true, false, std::move(stale)).ok());
  // 40 is not 41, so the entry stays. Removing it here would let the script set another callback
  // while 41 is still scheduled.
  EXPECT_TRUE(same(state->get(StateKey::callback()), I(41)));
  hlvm::CallbackCall own{halang::vm::fn_hash("f"), std::vector<halang::value::Value>{}, 41};
  ASSERT_TRUE(guard->execute(logic::block::VirtualIOPointer{BlockId("b"), 0}, I(0), true, false, std::move(own)).ok());
  EXPECT_FALSE(state->get(StateKey::callback()).has_value());
}

// Descriptors that differ by name are stored separately, so each block can get its own code; using
// a name twice makes two blocks share one.
LogicBlockDescriptor named(std::string name, LogicBlockType group = LogicBlockType::Process) {
  auto d = one_output(group);
  d.id.name = std::move(name);
  return d;
}

// A pass compares a block's stored next activation with its last one and with the clock. It runs
// the block if the next one is later than the last and not after now, then asks the script's
// std::next_activation_at for a new value.
TEST(ScheduledBlocks, PassesRunDueBlocksAndRecalculateTheirNextActivation) {
  using IoType = descriptors::block::LogicBlockIOType;
  const std::int64_t t0 = 1'800'000'000;
  auto clock = std::make_shared<ManualClock>(ManualClock::at(t0));
  Engine engine(clock);
  // Wraps an expression as the script function that the scheduler asks for the next time, in Unix
  // seconds.
  auto next_at = [](std::string answer) { return "extern fn std::next_activation_at() {\nreturn " + answer + "\n}\n"; };
  const std::string main = "output::set(\"o\", 1)\n";
  struct Block {
    const char* id;
    std::string code;
    IoType io = IoType::Scheduler;
    LogicBlockType group = LogicBlockType::Process;
  };
  // Next times of 0, of a float and a missing function all leave the block without a usable time,
  // so it does not run. The failing block has a valid time but its main code ends with error 302.
  // The last one would be due but is not of the scheduler kind, so passes leave it alone.
  const Block blocks[] = {
      {"past", next_at("1000") + main},
      {"soon", next_at(std::to_string(t0 + 60)) + main},
      {"zero", next_at("0") + main},
      {"float", next_at(std::to_string(t0) + ".5") + main},
      {"nofn", main},
      {"failing", next_at("1000") + "x = input::channel() * 2\n"},
      {"output group", next_at("1000") + main, IoType::Scheduler, LogicBlockType::Output},
      {"not scheduler", next_at("1000") + main, IoType::Constant, LogicBlockType::Input},
  };
  for (const auto& b : blocks) engine.place(b.id, named(b.id, b.group), b.code, b.io);

  // The passes: time after t0, reset; and how often each block ran in it.
  struct Pass {
    std::int64_t at;
    bool reset;
    std::vector<std::string> ran;
  };
  // At +60 "soon" has next = t0 + 60 and runs, which makes its last activation t0 + 60 too. Its
  // function still answers t0 + 60, so at +61 next is not later than last and it stays quiet.
  // "past" stops in the same way after its one run.
  const Pass passes[] = {
      {0, false, {}},  // no last activation yet: nothing runs
      {0, true, {"output group", "past"}},
      {30, false, {}},
      {60, false, {"soon"}},  // due in its very second
      {61, false, {}},        // its next activation is not after its last
  };
  // The listener keeps events from all passes; this index marks where the current pass begins.
  std::size_t seen = 0;
  for (const auto& p : passes) {
    SCOPED_TRACE("pass at +" + std::to_string(p.at));
    clock->set(ManualClock::at(t0 + p.at));
    // A new capture for each pass, so the log checks cannot be met by records of an earlier one.
    logger::testing::Capture logs;
    {
      auto guard = engine.service->write();
      logic::scheduled::process_scheduled_blocks(*guard, p.reset);
    }
    // Blocks run inside the call above, so their events are already there and a snapshot is
    // enough.
    const auto events = engine.listener->wait_for(0);
    std::vector<std::string> ran;  // the repository's order is its own
    // An event reads "id:channel=value"; cutting at the first colon leaves the block id.
    for (std::size_t i = seen; i < events.size(); ++i) ran.push_back(events[i].substr(0, events[i].find(':')));
    std::sort(ran.begin(), ran.end());
    seen = events.size();
    EXPECT_EQ(ran, p.ran);
    // A failing run is due again at every pass once reset; a block without an integer next
    // activation is calculated again at every pass.
    EXPECT_EQ(logs.contains("Error processing scheduled block: failing, error: 302"), p.reset || p.at > 0);
    EXPECT_TRUE(logs.contains("Block scheduler - block w/o next activation ts - calculating, block ID zero"));
    EXPECT_TRUE(logs.contains("Block scheduler - block w/o next activation ts - calculating, block ID float"));
    EXPECT_TRUE(logs.contains("execute_scheduled_block_next_activation_ts_calculation failed: "));
    EXPECT_FALSE(logs.contains("block ID not scheduler"));
  }
  auto soon = engine.service->read()->block_states().find(BlockId("soon"));
  // The last activation is the time of the pass that ran it; the passes at +61 and before +60 have
  // not changed it.
  EXPECT_TRUE(same(soon->get(StateKey::state("last_activation_ts")), I(t0 + 60)));
  EXPECT_TRUE(same(soon->get(StateKey::state("next_activation_ts")), I(t0 + 60)));
}

// The passes now come from a thread every 5 ms, steered by commands sent through the executor.
TEST(ScheduledBlocks, TheTaskFollowsStartStopAndReset) {
  Engine engine;
  auto [executor, commands] = logic::scheduled::scheduled_channel();
  engine.place("past", named("past"), "extern fn std::next_activation_at() {\nreturn 1000\n}\noutput::set(\"o\", 7)\n",
               descriptors::block::LogicBlockIOType::Scheduler);
  auto task = logic::scheduled::spawn_scheduled_block_task(engine.service, std::chrono::milliseconds(5), commands);
  // A reset while stopped waits for the start; then the first pass runs the block.
  ASSERT_TRUE(executor->reset().ok());
  ASSERT_TRUE(executor->start().ok());
  // Exactly one event although passes keep coming: the function answers 1000 every time, which is
  // not later than the last activation.
  EXPECT_EQ(engine.listener->wait_for(1), std::vector<std::string>{"past:1=7"});
  ASSERT_TRUE(executor->stop().ok());
  task.reset();
  // The task and the test both held the receiving end. With both gone nobody can take a command,
  // so the three calls below report an error instead of queueing.
  commands.reset();
  EXPECT_EQ(executor->start().error(), "Unable to start the scheduled block execution");
  EXPECT_EQ(executor->stop().error(), "Unable to stop the scheduled block execution");
  EXPECT_EQ(executor->reset().error(), "Unable to reset the scheduled execution ts");
}

// Constant blocks are run together by one call that returns their combined result; an error in one
// of them does not turn the whole result into a failure.
TEST(ConstantBlocks, EachRunsOnceAndAFailureSkipsOnlyItself) {
  Engine engine;
  {
    logger::testing::Capture logs;
    // The guard is a temporary held until the end of this statement, so the place calls further
    // down can proceed.
    auto r = engine.service->write()->execute_all_constant_blocks();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->states.empty() && r->registers.empty());
    EXPECT_TRUE(logs.contains("Executing 0 constant blocks"));
  }
  using IoType = descriptors::block::LogicBlockIOType;
  // The input has its default of 0, so the output is 0 + 1 = 1.
  engine.place("c1", named("c1", LogicBlockType::Input), "output::set(\"o\", input::value() + 1)\n", IoType::Constant);
  engine.place("bad", named("bad", LogicBlockType::Input), "x = input::channel() * 2\n", IoType::Constant);
  engine.place("reg", named("reg", LogicBlockType::Input), "output::set(\"o\", 9)\n", IoType::Register);
  // Uses the descriptor named c1, so the empty code is ignored and this block outputs 1 as well.
  engine.place("c2", named("c1", LogicBlockType::Input), "", IoType::Constant);
  logger::testing::Capture logs;
  auto r = engine.service->write()->execute_all_constant_blocks();
  ASSERT_TRUE(r.ok());
  // Sorted, so the order in which the blocks were run does not matter, and repeated results would
  // still show up.
  std::multiset<std::string> got;
  for (const auto& e : r->states) got.insert(e.pointer.block_id.str() + "=" + e.value.to_text());
  EXPECT_EQ(got, (std::multiset<std::string>{"c1=1", "c2=1"}));
  // Counts the blocks chosen, c1, bad and c2, including the one that then fails; the register
  // block is not among them.
  EXPECT_TRUE(logs.contains("Executing 3 constant blocks"));
  EXPECT_TRUE(logs.contains("Failed to execute constant block bad: 302"));
}

// Reads a block's values out of its state and reports them as events, creating the state first if
// there is none.
TEST(Synchronisation, ReportsStoredValuesWithoutRunning) {
  Engine engine;
  auto d = named("sync");
  d.inputs = {io("a", VarType::Number, "4"), io("b", VarType::String, "x")};
  d.outputs = {io("o", VarType::Number, "5")};
  // If the script ran, output 1 would be 99; the expected 5 is the descriptor's default.
  engine.place("s", d, "output::set(\"o\", 99)\n");
  auto& service = *engine.service;
  // Flattens a result into sorted text such as "in 1=4", so one comparison covers direction,
  // channel, value and registers.
  auto texts = [](const ex::ExecutionResult& r) {
    std::multiset<std::string> out;
    for (const auto& e : r.states)
      out.insert(std::string(e.direction == logic::events::BlockIoDirection::Input ? "in " : "out ") +
                 std::to_string(e.pointer.channel_id) + "=" + e.value.to_text());
    for (const auto& e : r.registers) out.insert("R " + std::to_string(e.value));
    return out;
  };
  // Never run: its state is made from the defaults, channels counted from 1 in descriptor order.
  auto first = service.read()->synchronize_block_state(BlockId("s"));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(texts(*first), (std::multiset<std::string>{"in 1=4", "in 2=x", "out 1=5"}));
  auto state = service.read()->block_states().find(BlockId("s"));
  // Inputs are looked up by the descriptor's list, so this leftover does not appear in the result;
  // nor does the callback entry set next.
  state->insert_value(StateKey::input("gone"), I(1));  // an input the descriptor no longer has
  state->insert_entry(StateKey::callback(), Number::Int(12));
  state->insert_entry(StateKey::output_register(), Number::Int(3));
  EXPECT_EQ(texts(service.read()->synchronize_block_state(BlockId("s")).value()),
            (std::multiset<std::string>{"in 1=4", "in 2=x", "out 1=5", "R 3"}));
  // The earlier register value was an integer and came out as "R 3"; a float in a register makes
  // the whole call fail instead of being rounded or left out.
  state->insert_entry(StateKey::input_register(), Number::Float(1.5));
  EXPECT_EQ(service.read()->synchronize_block_state(BlockId("s")).error(), "value not found");
  EXPECT_EQ(service.read()->synchronize_block_state(BlockId("nope")).error(), "block not found");
  // Saved directly because place would also add the descriptor, and this block has to point to one
  // that does not exist.
  LogicBlock orphan;
  orphan.id = BlockId("orphan");
  orphan.descriptor_id = {"acme", "gone", 1};
  ASSERT_TRUE(engine.world.blocks->write()->save("hub", orphan).ok());
  EXPECT_EQ(service.read()->synchronize_block_state(BlockId("orphan")).error(), "descriptor not found");
}

}  // namespace
}  // namespace commons

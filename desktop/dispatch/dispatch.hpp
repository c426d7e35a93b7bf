#pragma once
// The command dispatch: the one road from the page to the core. A call names a command and
// carries its arguments (a JSON object, or raw bytes); the dispatch finds the command's row in
// the table, reads its parameters in declared order (named arguments, shared services, the
// application handle), runs its body and answers the call exactly once, with the result's JSON
// or with an error value.
//
// Synchronous commands run one at a time, in call order, on one serial executor (never on the
// window's thread); task commands run on the runtime's workers, concurrently. Replies go through
// the call's Reply, which posts them back to whoever waits (the window's main loop).
//
// A row is declared once, as data:
//
//   dispatch::sync("settings_update_lang", &settings_update_lang,
//                  dispatch::service<Settings>("state"), dispatch::arg<std::string>("lang"))
//
// The body takes the parameters in that order (services as references); what it returns says
// the result and the error form: T or void (cannot fail), Result<T> (a text error, sent as a
// JSON string), Result<T, Error> (the command error record), Result<NoAnswer> (a success that
// ends the process, as a restart does, leaves the call unanswered).

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/problem.hpp"
#include "commons/json/json.hpp"
#include "commons/json/shape.hpp"
#include "commons/json/value.hpp"
#include "commons/result.hpp"
#include "commons/runtime/runtime.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/dispatch/args.hpp"
#include "desktop/registry.hpp"

namespace hlvn::dispatch {

namespace asio = boost::asio;
using commons::Result;
using commons::hhub::problem::Error;

// Where an answer goes. Called at most once per call, from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_result) = 0;
  virtual void reject(std::string json_error) = 0;
};

// The answer to one call: the first of ok() or fail() takes effect, later ones are ignored.
// Copies share the one answer.
class Reply {
 public:
  explicit Reply(std::shared_ptr<Responder> responder);
  void ok(std::string json_result) const;
  void fail(std::string json_error) const;
  bool answered() const noexcept;

 private:
  struct State {
    std::shared_ptr<Responder> responder;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

struct Call {
  std::string name;
  args::Payload payload;
  Reply reply;
};

// What a row reads its shared parameters from.
class Env {
 public:
  explicit Env(std::shared_ptr<registry::Registry> registry) : registry_(std::move(registry)) {}
  const registry::Registry& registry() const noexcept { return *registry_; }
  // The application handle: set by the set-up step once the application runs.
  void set_app(std::shared_ptr<app_handle::AppHandle> app);
  std::shared_ptr<app_handle::AppHandle> app() const;

 private:
  std::shared_ptr<registry::Registry> registry_;
  mutable std::mutex app_mutex_;
  std::shared_ptr<app_handle::AppHandle> app_;
};

// The context of one parameter read.
struct ReadCtx {
  std::string_view command;
  const args::Payload& payload;
  const Env& env;
};

// ---- parameters ------------------------------------------------------------------------------

// What a row reads for one parameter, as the table describes it to the page's declarations: a
// named argument's JSON form (an optional one's without its null) or none for the core's own.
enum class ParamKind : std::uint8_t { Arg, OptionalArg, Service, App };
struct Param {
  std::string_view key;
  ParamKind kind;
  commons::json::Shape (*shape)() = nullptr;
};

namespace detail {
template <class T>
commons::json::Shape value_shape() {
  if constexpr (args::is_optional_v<T>)
    return commons::json::shape_of<typename T::value_type>();
  else
    return commons::json::shape_of<T>();
}
}  // namespace detail

// A named argument read by the JSON record layer: text, boolean, the integer types, optional
// text, enumerations, records, optional records, lists of records. A std::optional kind is none
// when the key is absent or null.
template <class T>
struct Arg {
  std::string_view key;
  using type = T;
  static constexpr ParamKind kind = args::is_optional_v<T> ? ParamKind::OptionalArg : ParamKind::Arg;
  static constexpr auto shape = &detail::value_shape<T>;
  Result<T> read(const ReadCtx& c) const {
    auto found = args::lookup(c.command, c.payload, key, args::is_optional_v<T>);
    if (!found) return commons::err(std::move(found).error());
    if (!*found) return T{};
    auto v = commons::json::from_value<T>(**found);
    if (!v) return commons::err(args::invalid_args(key, c.command, v.error()));
    return std::move(v).value();
  }
  static T& pass(T& v) { return v; }
};
template <class T>
Arg<T> arg(std::string_view key) {
  return {key};
}

// An argument with its own reader (integer text, module type, value format) and the JSON form
// that reader takes.
template <class T, Result<T> (*Read)(const commons::json::Value&), commons::json::Shape (*Form)(),
          bool Optional = false>
struct CustomArg {
  std::string_view key;
  using type = std::conditional_t<Optional, std::optional<T>, T>;
  static constexpr ParamKind kind = Optional ? ParamKind::OptionalArg : ParamKind::Arg;
  static constexpr auto shape = Form;
  Result<type> read(const ReadCtx& c) const {
    auto found = args::lookup(c.command, c.payload, key, Optional);
    if (!found) return commons::err(std::move(found).error());
    if (!*found) return type{};
    auto v = Read(**found);
    if (!v) return commons::err(args::invalid_args(key, c.command, v.error()));
    return type(std::move(v).value());
  }
  static type& pass(type& v) { return v; }
};
inline CustomArg<std::int64_t, &args::read_integer_text, &commons::json::shape::text> integer_text(
    std::string_view key) {
  return {key};
}
inline CustomArg<std::int64_t, &args::read_integer_text, &commons::json::shape::text, true> optional_integer_text(
    std::string_view key) {
  return {key};
}
inline CustomArg<std::uint8_t, &args::read_module_type, &commons::json::shape::integer> module_type(
    std::string_view key) {
  return {key};
}
inline CustomArg<std::uint8_t, &args::read_value_format, &commons::json::shape::integer> value_format(
    std::string_view key) {
  return {key};
}

// A shared service, found by its type in the registry; the body gets a reference.
template <class T>
struct Service {
  std::string_view key;
  using type = std::shared_ptr<T>;
  static constexpr ParamKind kind = ParamKind::Service;
  static constexpr commons::json::Shape (*shape)() = nullptr;
  Result<type> read(const ReadCtx& c) const {
    auto s = c.env.registry().template get<T>();
    if (!s) return commons::err(args::state_not_managed(key, c.command));
    return s;
  }
  static T& pass(type& v) { return *v; }
};
template <class T>
Service<T> service(std::string_view key) {
  return {key};
}

// The application handle (`app`, `appHandle`).
struct App {
  std::string_view key;
  using type = std::shared_ptr<app_handle::AppHandle>;
  static constexpr ParamKind kind = ParamKind::App;
  static constexpr commons::json::Shape (*shape)() = nullptr;
  Result<type> read(const ReadCtx& c) const {
    auto a = c.env.app();
    if (!a) return commons::err(args::state_not_managed(key, c.command));
    return a;
  }
  static app_handle::AppHandle& pass(type& v) { return *v; }
};
inline App app(std::string_view key) { return {key}; }

// ---- results ---------------------------------------------------------------------------------

// The success of a body that ends the process (it restarted the application): the call stays
// unanswered.
using NoAnswer = app_handle::Restarted;

namespace detail {

std::string json_text(std::string_view text);

// A result that is its own JSON text (`std::string take_json() &&`) is answered with that text as
// it stands, moved rather than written again.
template <class T>
void resolve(const Reply& reply, T&& value) {
  if constexpr (!std::is_lvalue_reference_v<T> && requires {
                  { std::move(value).take_json() } -> std::same_as<std::string>;
                })
    reply.ok(std::move(value).take_json());
  else
    reply.ok(commons::json::to_json(value));
}

template <class R>
void answer(const Reply& reply, R&& outcome) {
  if constexpr (requires {
                  outcome.ok();
                  outcome.error();
                }) {
    if (!outcome.ok()) {
      if constexpr (std::is_same_v<std::decay_t<decltype(outcome.error())>, Error>) {
        reply.fail(outcome.error().to_json());
      } else {
        reply.fail(json_text(outcome.error()));
      }
      return;
    }
    if constexpr (requires { outcome.value(); }) {
      using V = std::decay_t<decltype(outcome.value())>;
      if constexpr (!std::is_same_v<V, NoAnswer>) resolve(reply, std::forward<R>(outcome).value());
    } else {
      reply.ok("null");
    }
  } else {
    resolve(reply, std::forward<R>(outcome));
  }
}

template <class T>
struct IsAwaitable : std::false_type {};
template <class T>
struct IsAwaitable<asio::awaitable<T>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T, class E>
struct IsResult<Result<T, E>> : std::true_type {
  using Value = T;
};

// The JSON form of what a body returns when it succeeds: null for nothing, never for a success
// that is not answered.
template <class R>
commons::json::Shape result_shape() {
  if constexpr (IsAwaitable<R>::value)
    return result_shape<typename R::value_type>();
  else if constexpr (IsResult<R>::value)
    return result_shape<typename IsResult<R>::Value>();
  else if constexpr (std::is_void_v<R>)
    return commons::json::shape::null();
  else if constexpr (std::is_same_v<R, NoAnswer>)
    return commons::json::shape::never();
  else
    return commons::json::shape_of<R>();
}

}  // namespace detail

// ---- rows ------------------------------------------------------------------------------------

enum class Runs : std::uint8_t { Sync, Task };

struct Command {
  std::string_view name;
  Runs runs;
  // The parameters in declared order, the order in which they are read.
  std::vector<Param> params;
  // The JSON form of the result.
  commons::json::Shape (*result)() = nullptr;
  // Reads the parameters, runs the body and answers. Never throws.
  std::function<asio::awaitable<void>(Call, std::shared_ptr<const Env>)> handle;
};

namespace detail {

template <class F, class... P>
std::function<asio::awaitable<void>(Call, std::shared_ptr<const Env>)> make_handler(F body, P... params) {
  return [body = std::move(body), params = std::make_tuple(params...)](
             Call call, std::shared_ptr<const Env> env) -> asio::awaitable<void> {
    std::tuple<std::optional<typename P::type>...> values;
    std::string failure;
    const ReadCtx ctx{call.name, call.payload, *env};
    // In declared order; the first failure stops the reading.
    const bool read = std::apply(
        [&](auto&... slot) {
          bool ok = true;
          auto one = [&](auto& s, const auto& param) {
            if (!ok) return;
            auto r = param.read(ctx);
            if (!r) {
              ok = false;
              failure = std::move(r).error();
              return;
            }
            s.emplace(std::move(r).value());
          };
          std::apply([&](const auto&... p) { (one(slot, p), ...); }, params);
          return ok;
        },
        values);
    if (!read) {
      call.reply.fail(json_text(failure));
      co_return;
    }
    auto invoke = [&]() -> decltype(auto) {
      return std::apply([&](auto&... slot) -> decltype(auto) { return body(P::pass(*slot)...); }, values);
    };
    using R = decltype(invoke());
    if constexpr (IsAwaitable<R>::value) {
      using V = typename R::value_type;
      if constexpr (std::is_void_v<V>) {
        co_await invoke();
        call.reply.ok("null");
      } else {
        answer(call.reply, co_await invoke());
      }
    } else if constexpr (std::is_void_v<R>) {
      invoke();
      call.reply.ok("null");
    } else {
      answer(call.reply, invoke());
    }
  };
}

}  // namespace detail

// What a row's body returns.
template <class F, class... P>
using Returns = std::invoke_result_t<F&, decltype(P::pass(std::declval<typename P::type&>()))...>;

template <class F, class... P>
Command sync(std::string_view name, F body, P... params) {
  // A synchronous body must not suspend: the serial executor runs the next call only after it.
  static_assert(!detail::IsAwaitable<Returns<F, P...>>::value,
                "a synchronous command's body cannot be a coroutine; declare it as a task");
  return Command{name,
                 Runs::Sync,
                 {Param{params.key, P::kind, P::shape}...},
                 &detail::result_shape<Returns<F, P...>>,
                 detail::make_handler(std::move(body), params...)};
}
template <class F, class... P>
Command task(std::string_view name, F body, P... params) {
  return Command{name,
                 Runs::Task,
                 {Param{params.key, P::kind, P::shape}...},
                 &detail::result_shape<Returns<F, P...>>,
                 detail::make_handler(std::move(body), params...)};
}

// ---- the dispatch ----------------------------------------------------------------------------

// "Command X not found": how an unknown name is rejected.
std::string not_found_text(std::string_view name);

class Dispatcher {
 public:
  // `tasks` runs the task commands; `serial` runs the synchronous ones, one at a time.
  Dispatcher(std::vector<Command> table, std::shared_ptr<Env> env, commons::runtime::Executor tasks,
             commons::runtime::Strand serial);

  // True when the name is a command: the call is then answered by the dispatch (synchronous
  // commands in call order on the serial executor, tasks on the runtime). False when the name
  // matches none: the call is released unanswered and the caller rejects it with
  // not_found_text.
  bool invoke_handler(Call call);

  const std::vector<Command>& table() const noexcept { return *table_; }
  Env& env() noexcept { return *env_; }

 private:
  // Shared with the calls in flight, whose bodies live in the rows.
  std::shared_ptr<const std::vector<Command>> table_;
  std::shared_ptr<Env> env_;
  commons::runtime::Executor tasks_;
  commons::runtime::Strand serial_;
};

}  // namespace hlvn::dispatch

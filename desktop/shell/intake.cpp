/*
 * Takes the page's messages on the window's thread and moves the parsing onto serial lanes.
 * Intake::receive() peeks at the command name to pick a lane and posts a job there; the job runs
 * parse_invoke() and then sends the call to the dispatch, to the refusal road, or back to the
 * window's thread for a plugin command. The roads are shared and constant, so a job still queued
 * keeps them alive after the Intake is gone.
 */
#include "desktop/shell/intake.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/utf8.hpp"
#include "commons/json/reader.hpp"
#include "commons/logger/log.hpp"
#include "commons/runtime/runtime.hpp"
#include "desktop/shell/permissions.hpp"

namespace hlvn::shell {

namespace {
constexpr std::string_view kTarget = "hlvn::shell";
}

Lane blocking_lane(commons::runtime::Runtime& runtime) {
  // The strand runs the jobs one at a time in posting order, even when the pool has several
  // threads.
  auto strand = std::make_shared<boost::asio::strand<boost::asio::thread_pool::executor_type>>(
      boost::asio::make_strand(runtime.blocking_pool().get_executor()));
  return [strand](Job job) { boost::asio::post(*strand, std::move(job)); };
}

std::string peek_command(std::string_view text) {
  commons::json::Reader r(text);
  if (!r.begin_object()) return {};
  std::string_view key;
  while (r.next_key(key) == 1) {
    // Giving up here keeps the window's thread from scanning a large argument just to choose a
    // lane.
    if (key == "args") return {};
    if (key == "cmd") {
      std::string cmd;
      return r.read_string(cmd) ? cmd : std::string();
    }
    if (!r.skip_value()) return {};
  }
  return {};
}

MessageText message_text(std::string text) {
  auto owned = std::make_shared<const std::string>(std::move(text));
  const std::size_t size = owned->size();
  // This pointer shares ownership of the string but points at its characters. They are taken after
  // the move, because a short string keeps its characters inside the object itself.
  return {std::shared_ptr<const char>(owned, owned->data()), size};
}

namespace {

// A value nesting deeper than the JSON reader allows: the call is refused with this text.
constexpr std::string_view kTooDeep = "recursion limit exceeded";

bool too_deep(const std::string& error) { return error.starts_with(kTooDeep); }

}  // namespace

commons::Result<InvokeMessage> parse_invoke(std::string_view text) {
  if (!base::utf8::valid(text)) return commons::err("invalid command message: not UTF-8");
  const auto parsed = commons::json::parse_value(text);
  if (!parsed) return commons::err(too_deep(parsed.error()) ? std::string(kTooDeep) : "invalid command message");
  const commons::json::Value& j = *parsed;
  if (!j.is_object()) return commons::err("invalid command message");
  const auto page = j.find("page");
  const auto id = j.find("id");
  if (page == j.end() || !page->is_string() || id == j.end() || !id->is_number())
    return commons::err("invalid command message");
  InvokeMessage m;
  m.page = page->get<std::string>();
  m.id = id->get<double>();
  const auto cmd = j.find("cmd");
  const auto args = j.find("args");
  if (cmd == j.end() || !cmd->is_string() || args == j.end() || !args->is_string()) {
    m.error = "invalid command message";
    return m;
  }
  m.cmd = cmd->get<std::string>();
  // Any JSON value goes on to the dispatch, which reads the named arguments of the command (or
  // none); only a text that is no JSON at all is refused here.
  const auto& args_text = args->get_ref<const std::string&>();
  // `args` is a JSON text inside a JSON string, such as "{\"path\":\"a\"}", so it is parsed a
  // second time here.
  auto a = commons::json::parse_arguments(args_text);
  if (!a) {
    m.error = too_deep(a.error()) ? std::string(kTooDeep) : "invalid command message";
    return m;
  }
  m.args = std::move(a).value();
  return m;
}

Intake::Intake(Roads roads) : roads_(std::make_shared<const Roads>(std::move(roads))) {}

void Intake::receive(MessageText text) const {
  const bool plugin_lane = peek_command(text.view()).starts_with(kPluginPrefix);
  Job read = [roads = roads_, text = std::move(text)]() mutable {
    auto message = parse_invoke(text.view());
    text = {};
    // Without a page and call number there is no call to answer, so the error only goes to the
    // log.
    if (!message) {
      commons::logger::warn(kTarget, "{}", message.error());
      return;
    }
    if (!message->error.empty()) return roads->refuse(std::move(*message));
    // The fully read name decides the road, not the peek: a plugin call whose "cmd" follows "args"
    // is read on the commands lane but still runs on the window's thread.
    if (!message->cmd.starts_with(kPluginPrefix)) return roads->command(std::move(*message));
    // A Job may be copied, and the shared pointer keeps such copies from duplicating the message.
    roads->window([roads, m = std::make_shared<InvokeMessage>(std::move(*message))] { roads->plugin(std::move(*m)); });
  };
  const Lane& lane = plugin_lane ? roads_->plugins : roads_->commands;
  if (lane)
    lane(std::move(read));
  else
    read();
}

}  // namespace hlvn::shell

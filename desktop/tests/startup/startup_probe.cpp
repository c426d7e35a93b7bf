// Test program: the studio's main sequence with a shell that runs the set-up step and returns at
// once, so that start-up can be checked as a process without a window. Prints what the shell was
// handed.

#include <cstdio>
#include <memory>
#include <string>

#include "commons/runtime/runtime.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/registry.hpp"
#include "desktop/setup.hpp"
#include "desktop/startup.hpp"

namespace {

class NoRestart final : public hlvn::app_handle::AppHandle {
 public:
  void restart() override {}
  void emit(std::string, std::string) override {}
};

class ReturningShell final : public hlvn::startup::ShellRunner {
 public:
  explicit ReturningShell(commons::runtime::Executor executor) : executor_(std::move(executor)) {}
  int run(hlvn::startup::ShellInputs inputs) override {
    std::printf("shell reached: data dir %s\n", inputs.config->read()->data_dir().c_str());
    hlvn::registry::Registry registry;
    auto done = hlvn::setup::setup_app(
        registry, std::make_shared<NoRestart>(),
        hlvn::setup::SetupInputs{std::move(inputs.settings), inputs.storage, inputs.http_client, inputs.config},
        executor_);
    std::printf("setup: %s, %zu services\n", done.ok() ? "ok" : "failed", registry.registration_order().size());
    return 0;
  }
  void show_failure(const std::string& headline, const std::string& detail) override {
    std::printf("failure shown: %s\n%s\n", headline.c_str(), detail.c_str());
  }

 private:
  commons::runtime::Executor executor_;
};

}  // namespace

int main() {
  auto runtime = commons::runtime::Runtime::start();
  if (!runtime) return 101;
  int code = 0;
  {
    ReturningShell shell(runtime.value()->executor());
    code = hlvn::startup::main_sequence(shell);
  }
  runtime.value()->shutdown();
  return code;
}

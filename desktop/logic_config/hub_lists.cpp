/*
 * Adapts three cached services to the one `HubList` interface, so that code holding the vector can
 * fill or clear each entry without knowing its service type. The template takes the service's
 * fetch method as a compile-time argument: `fill` awaits it and passes on only success or the
 * error, while `clear` goes straight to the service. Each adapter shares ownership of its service,
 * so it works on the same object as the service's other owners.
 */
#include "desktop/logic_config/hub_lists.hpp"

#include <string_view>
#include <utility>

namespace hlvn::logic_config::hub_lists {

namespace {

using modules::interface::Error;
using modules::interface::HubList;

// One service as a cached list: `Fetch` is the service's list fetch; the fetched list stays in the
// service's cache and is not answered here.
template <class Service, auto Fetch>
class ServiceList final : public HubList {
 public:
  ServiceList(std::shared_ptr<Service> service, std::string_view name) : service_(std::move(service)), name_(name) {}
  std::string_view name() const override { return name_; }
  boost::asio::awaitable<commons::Result<void, Error>> fill(std::shared_ptr<const commons::tls::HttpsClient> client,
                                                            std::string base_url,
                                                            commons::tls::TokenData token) override {
    // The coroutine reaches `service_` through `this`, so the adapter must stay alive until the
    // fetch has ended. The arguments are moved because nothing here needs them afterwards.
    auto fetched = co_await ((*service_).*Fetch)(std::move(base_url), std::move(token), std::move(client));
    if (!fetched) co_return commons::err(std::move(fetched).error());
    co_return commons::Result<void, Error>{};
  }
  void clear() override { service_->clear(); }

 private:
  std::shared_ptr<Service> service_;
  // Holds no copy of the text, so the characters must outlive the adapter; the names given in
  // `hub_lists` are string literals, which do.
  std::string_view name_;
};

}  // namespace

std::vector<std::shared_ptr<HubList>> hub_lists(
    std::shared_ptr<commons::logic_config::schedules::ScheduleService> schedules,
    std::shared_ptr<commons::logic_config::modes::OperationModeService> modes,
    std::shared_ptr<commons::modules::timezones::TimezoneService> timezones) {
  using commons::logic_config::modes::OperationModeService;
  using commons::logic_config::schedules::ScheduleService;
  using commons::modules::timezones::TimezoneService;
  // The order of these entries is the order in which the lists are filled.
  return {
      std::make_shared<ServiceList<ScheduleService, &ScheduleService::get_schedules>>(std::move(schedules),
                                                                                      "schedules"),
      std::make_shared<ServiceList<OperationModeService, &OperationModeService::get_modes>>(std::move(modes),
                                                                                            "operation modes"),
      std::make_shared<ServiceList<TimezoneService, &TimezoneService::get_timezones>>(std::move(timezones),
                                                                                      "timezones"),
  };
}

}  // namespace hlvn::logic_config::hub_lists

#pragma once
// The event list command: the hub's stored events, handed to the incident feed, and the feed's
// kept list of incidents back. Right after a connection that is the hub's events as incidents;
// once incidents were kept (pushed live or converted by an earlier call) the hub's answer is not
// used and the kept list comes back as it is.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/problem.hpp"
#include "commons/result.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::events::interface {

using commons::hhub::problem::Error;
using descriptor::EventsDictService;
using descriptor::Incident;

using incident::IncidentsJson;

// `lang` is read and not used: incidents are in the feed's language. The result is the kept list
// as the JSON array of its incidents.
boost::asio::awaitable<commons::Result<IncidentsJson, Error>> events_get_all(const session::Session& session,
                                                                             EventsDictService& service,
                                                                             std::string lang);

}  // namespace hlvn::events::interface

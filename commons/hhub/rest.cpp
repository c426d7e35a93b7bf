/*
 * Sorts the outcome of a hub request into a reply or a command error.
 */
#include "commons/hhub/rest.hpp"

namespace commons::hhub::rest {

Error read_problem(tls::HttpResponse reply) {
  auto parsed = problem::parse_problem_details(reply.body);
  if (!parsed) return Error::other(std::string(kDecodeError));
  return Error::problem(std::move(parsed).value());
}

Result<tls::HttpResponse, Error> expect_status(Result<tls::HttpResponse> reply, Success success) {
  // Tested first, since a failed transport has no status to compare.
  if (!reply) return err(Error::from_failure(reply.error()));
  if (!success.accepts(reply->status)) return err(read_problem(std::move(reply).value()));
  return std::move(reply).value();
}

// Drops the reply and keeps only success or the error.
Result<void, Error> done(Result<tls::HttpResponse, Error> reply) {
  if (!reply) return err(std::move(reply).error());
  return {};
}

}  // namespace commons::hhub::rest

#include "commons/logger/log.hpp"

namespace commons::logger {

// Until a logger is installed every record is discarded.
bool enabled(Level, std::string_view) noexcept { return false; }
void write(Level, std::string_view, std::string_view) noexcept {}

}  // namespace commons::logger

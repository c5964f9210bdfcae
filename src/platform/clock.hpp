#pragma once
// Calendar time, broken down the way each system offers it.
#include <ctime>

namespace platform {

enum class TimeZone { Local, Utc };

// `time` as calendar fields in `zone`.
std::tm calendarTime(std::time_t time, TimeZone zone);

}  // namespace platform

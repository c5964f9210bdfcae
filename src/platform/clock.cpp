#include "platform/clock.hpp"

namespace platform {

// The reentrant forms: std::localtime and std::gmtime share one result between threads.
std::tm calendarTime(std::time_t time, TimeZone zone) {
  std::tm fields{};
#ifdef _WIN32
  if (zone == TimeZone::Local)
    localtime_s(&fields, &time);
  else
    gmtime_s(&fields, &time);
#else
  if (zone == TimeZone::Local)
    localtime_r(&time, &fields);
  else
    gmtime_r(&time, &fields);
#endif
  return fields;
}

}  // namespace platform

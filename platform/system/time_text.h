// Times of day as text: UTC for documents, local time for people.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Now, in UTC, as "2026-12-15T08:12:00Z".
std::string UtcTimestamp();

// A UTC time as written by UtcTimestamp, in the desktop's own time zone, to
// the minute: "2026-12-15 09:12". A text that is no such time comes back as
// it was.
std::string LocalTimeText(std::string_view utc);

}  // namespace platform

// Times of day as text: UTC for documents, local time for people.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Now, in UTC, as "2026-12-15T08:12:00Z".
std::string UtcTimestamp();

// A UTC time as written by UtcTimestamp, in the desktop's own time zone, to
// the minute: "2026-12-15 09:12". A text that is no such time comes back as
// it was.
std::string LocalTimeText(std::string_view utc);

// A date and time as RFC 3339 writes it ("2026-12-18T23:30:00-05:00"; a
// fraction, lower-case t and z alike): the instant, in whole seconds since
// 1970 (UTC); none when it is no such time. A 60th second is taken only
// where a leap second can be, at 23:59:60 UTC at the end of June or
// December, and counts as the second before it.
std::optional<int64_t> InstantOf(std::string_view text);
// An instant as UTC text, the way documents are written: "2026-12-19T04:30:00Z".
std::string UtcText(int64_t seconds);
// Whether the day exists (no 2026-02-30, no month 13).
bool IsCalendarDay(int year, int month, int day);

}  // namespace platform

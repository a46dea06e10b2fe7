/*
 * Formats instants as UTC or local text and reads such text back. Both readers insist on the whole
 * text: LocalTimeText hands back what does not fit, InstantOf gives none. Calendar fields go
 * through timegm, so the process's time zone enters only at localtime_r.
 */
#include "platform/system/time_text.h"

#include <cstdio>
#include <ctime>
#include <regex>

namespace platform {

std::string UtcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string LocalTimeText(std::string_view utc) {
  std::tm t{};
  int consumed = 0;
  const std::string text(utc);
  // %n is not counted among the six results. It is reached only past the Z, so without one
  // `consumed` stays 0 and the length test fails.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec, &consumed) != 6 ||
      consumed != static_cast<int>(text.size())) {
    return text;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  const std::time_t at = timegm(&t);
  std::tm local{};
  if (at == static_cast<std::time_t>(-1) || localtime_r(&at, &local) == nullptr) return text;
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &local);
  return out;
}

bool IsCalendarDay(int year, int month, int day) {
  // February has 29 days here; the leap test below then refuses the 29th in common years, so 1900
  // fails and 2000 passes.
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month != 2 || day != 29 || leap;
}

std::optional<int64_t> InstantOf(std::string_view text) {
  static const std::regex form(
      R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|([+-])(\d{2}):(\d{2}))$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, form)) return std::nullopt;
  // The pattern caps each number read here at four digits, so stoi cannot overflow.
  auto number = [&](int i) { return std::stoi(m[i].str()); };
  const int year = number(1), month = number(2), day = number(3);
  const int hour = number(4), minute = number(5), second = number(6);
  if (!IsCalendarDay(year, month, day) || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  int offset = 0;  // east of UTC, in seconds
  if (m[9].matched) {
    const int oh = number(10), om = number(11);
    if (oh > 23 || om > 59) return std::nullopt;
    // Subtracted below, since local time is UTC plus the offset: 23:30 at -05:00 has -18000 and
    // becomes 04:30 UTC the next day.
    offset = (m[9].str() == "-" ? -1 : 1) * (oh * 3600 + om * 60);
  }
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // timegm would carry a 60th second into the next minute, and the test below could no longer
  // recognise it.
  t.tm_sec = second == 60 ? 59 : second;
  const int64_t instant = static_cast<int64_t>(timegm(&t)) - offset;
  if (second == 60) {
    // Only the last second of a UTC day at the end of June or December.
    std::tm utc{};
    // Tested after the offset is taken off, so 18:59:60-05:00 on 31 December passes.
    const std::time_t at = static_cast<std::time_t>(instant);
    gmtime_r(&at, &utc);
    const bool endOfHalf = (utc.tm_mon == 5 && utc.tm_mday == 30) || (utc.tm_mon == 11 && utc.tm_mday == 31);
    if (!endOfHalf || utc.tm_hour != 23 || utc.tm_min != 59 || utc.tm_sec != 59) return std::nullopt;
  }
  return instant;
}

std::string UtcText(int64_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace platform

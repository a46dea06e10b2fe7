#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/system/text.h"
#include "platform/system/time_text.h"

using platform::Format;
using platform::Narrow;

TEST(Format, WideConversions) {
  struct Case {
    WString got;
    const char* expected;
  };
  const Case cases[] = {
      {Format(u"GPU: running %ld%%", int32_t{42}), "GPU: running 42%"},
      // %ld is a 32-bit value, whatever the host's long is.
      {Format(u"S%ld", INT32_MIN), "S-2147483648"},
      {Format(u"M%ld", int64_t{0x1'0000'0005}), "M5"},
      {Format(u"%X / %X / %X", 0xABCu, 0x5Fu, 0u), "ABC / 5F / 0"},
      {Format(u"%X", 0xFFFFFFFFu), "FFFFFFFF"},
      {Format(u"[adapter=%d]", int32_t{7}), "[adapter=7]"},
      {Format(u"%5d|%-4d|%04d", 42, 7, -3), "   42|7   |-003"},
      {Format(u"%s and %s", WString(u"a"), u"b"), "a and b"},
      {Format(u"no args %d"), "no args %d"},
      {Format(u"100%%"), "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(Narrow(c.got), c.expected);
}

TEST(Text, TrimUsesWideWhiteSpace) {
  WString s = u"\t \r\n Radeon  HD \u3000\u2003";
  platform::TrimRight(s);
  platform::TrimLeft(s);
  EXPECT_EQ(s, u"Radeon  HD");
  WString blank = u" \t\n";
  platform::TrimRight(blank);
  platform::TrimLeft(blank);
  EXPECT_TRUE(blank.empty());
  // No-break space is not white space for iswspace.
  WString nbsp = u"\u00A0x";
  platform::TrimLeft(nbsp);
  EXPECT_EQ(nbsp, u"\u00A0x");
}

TEST(Text, Utf8RoundTrip) {
  const std::string s = "llvmpipe \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
  EXPECT_EQ(Narrow(platform::Widen(s)), s);
}

// People read times in their own zone, summer time included; a text that is
// no such time is shown as it came.
TEST(LocalTimeText, InTheDesktopsZone) {
  const char* before = std::getenv("TZ");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_EQ(platform::LocalTimeText("2026-12-15T19:51:30Z"), "2026-12-15 20:51");
  EXPECT_EQ(platform::LocalTimeText("2026-07-01T23:10:00Z"), "2026-07-02 01:10");
  EXPECT_EQ(platform::LocalTimeText("2026-12-15 19:51"), "2026-12-15 19:51");
  EXPECT_EQ(platform::LocalTimeText("2026-12-15T19:51:30Z trailing"), "2026-12-15T19:51:30Z trailing");
  EXPECT_EQ(platform::LocalTimeText(""), "");
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// Times as RFC 3339 writes them, read as UTC instants; what is no time is
// none, and a 60th second only where a leap second can be.
TEST(TimeText, InstantsOfWrittenTimes) {
  struct Case {
    const char* text;
    const char* utc;  // null: no such time
  };
  const Case cases[] = {
      {"2026-12-19T04:30:00Z", "2026-12-19T04:30:00Z"},
      {"2026-12-18T23:30:00-05:00", "2026-12-19T04:30:00Z"},
      {"2026-12-19T06:00:00+01:30", "2026-12-19T04:30:00Z"},
      {"2026-12-19t04:30:00.75z", "2026-12-19T04:30:00Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59Z"},
      {"2026-06-30T18:59:60-05:00", "2026-06-30T23:59:59Z"},
      {"2028-02-29T00:00:00Z", "2028-02-29T00:00:00Z"},
      {"2026-03-01T23:59:60Z", nullptr},
      {"2026-06-30T23:59:60+01:00", nullptr},
      {"2026-02-29T00:00:00Z", nullptr},
      {"2026-02-30T00:00:00Z", nullptr},
      {"2026-13-01T00:00:00Z", nullptr},
      {"2026-12-18T24:00:00Z", nullptr},
      {"2026-12-18T23:30:00+24:00", nullptr},
      {"2026-12-18 23:30:00Z", nullptr},
      {"2026-12-18T23:30:00", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<int64_t> instant = platform::InstantOf(c.text);
    ASSERT_EQ(instant.has_value(), c.utc != nullptr);
    if (instant) {
      EXPECT_EQ(platform::UtcText(*instant), c.utc);
    }
  }
}

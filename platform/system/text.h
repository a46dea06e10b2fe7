// UTF-16 text and the printf-style wide formats the windows are written with.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

using WString = std::u16string;

namespace platform {

WString Widen(std::string_view utf8);
std::string Narrow(std::u16string_view text);
// "m:ss" of a count of seconds.
std::string MinutesSeconds(int64_t seconds);

// iswspace for one UTF-16 unit.
bool IsWSpace(char16_t c);
void TrimRight(WString& text);
void TrimLeft(WString& text);

// One argument of Format. Integers keep their signedness; the conversion
// picks the width, as with a 32-bit `long`: %ld prints a 32-bit value.
class FormatArg {
 public:
  template <class T>
    requires std::is_integral_v<T>
  FormatArg(T v)  // NOLINT(google-explicit-constructor)
      : bits_(static_cast<uint64_t>(static_cast<int64_t>(v))), is_text_(false) {}
  FormatArg(std::u16string_view s) : text_(s), is_text_(true) {}  // NOLINT
  FormatArg(const char16_t* s) : text_(s ? s : u"(null)"), is_text_(true) {}  // NOLINT
  FormatArg(const WString& s) : text_(s), is_text_(true) {}  // NOLINT

  int32_t AsInt32() const { return static_cast<int32_t>(static_cast<uint32_t>(bits_)); }
  uint32_t AsUInt32() const { return static_cast<uint32_t>(bits_); }
  std::u16string_view Text() const { return is_text_ ? text_ : std::u16string_view(u""); }

 private:
  uint64_t bits_ = 0;
  std::u16string_view text_;
  bool is_text_;
};

WString FormatList(std::u16string_view format, std::span<const FormatArg> args);

// Wide printf: %d %i %u %x %X %s %c %%, with flags '-' and '0', a width and
// the length letters h, l, ll and I32 accepted and ignored.
template <class... Args>
WString Format(std::u16string_view format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return FormatList(format, list);
}

}  // namespace platform

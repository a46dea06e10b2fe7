/*
 * Converts between UTF-8 and UTF-16 and formats printf-style wide text. Neither conversion fails:
 * a UTF-8 sequence cut short or broken, or a surrogate without its partner in UTF-16, turns into
 * U+FFFD. FormatList walks the format once, renders each argument into a body of its own, and
 * leaves width, sign and fill to Pad.
 */
#include "platform/system/text.h"

#include <cstdio>

#include <algorithm>

namespace platform {

WString Widen(std::string_view utf8) {
  WString out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The replacement stands unless a branch below decodes something. A stray continuation byte or
    // an impossible lead byte matches no branch, so it costs one byte and gives one U+FFFD.
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b >> 5) == 0x6) {
      len = 2;
    } else if ((b >> 4) == 0xE) {
      len = 3;
    } else if ((b >> 3) == 0x1E) {
      len = 4;
    }
    if (len > 1) {
      if (i + len > utf8.size()) {
        // All the bytes left of a sequence cut off by the end of the text become a single U+FFFD.
        len = utf8.size() - i;
      } else {
        // Keeps the lead byte's payload bits. For E2 82 AC, len is 3 and the mask 0x0F: cp starts
        // at 2, becomes 0x82, then 0x20AC.
        cp = b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
          const auto c = static_cast<unsigned char>(utf8[i + k]);
          if ((c >> 6) != 0x2) {
            cp = 0xFFFD;
            // Only the bytes before the offending one are consumed, so that one is decoded afresh:
            // C3 41 gives U+FFFD, then "A".
            len = k;
            break;
          }
          cp = (cp << 6) | (c & 0x3F);
        }
      }
    }
    i += len;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      // U+1F600 less 0x10000 is 0xF600; its upper bits give D83D, its lower ten DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      // Four bytes can carry values up to 0x1FFFFF, past the end of Unicode.
      out.push_back(cp > 0x10FFFF ? u'\uFFFD' : static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Narrow(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // Undoes the split made in Widen; the extra step of i passes over the low half, which is
      // already used.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool IsWSpace(char16_t c) {
  // The C library's wide white space: the ASCII controls, the space, and the
  // Unicode space separators except the no-break ones.
  switch (c) {
    case u' ': case u'\t': case u'\n': case u'\v': case u'\f': case u'\r':
    case 0x1680: case 0x2028: case 0x2029: case 0x205F: case 0x3000:
      return true;
    default:
      return (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200A);
  }
}

void TrimRight(WString& text) {
  auto end = text.size();
  while (end > 0 && IsWSpace(text[end - 1])) --end;
  text.erase(end);
}

void TrimLeft(WString& text) {
  size_t start = 0;
  while (start < text.size() && IsWSpace(text[start])) ++start;
  text.erase(0, start);
}

namespace {

void AppendDigits(WString& out, uint32_t value, unsigned base, bool upper) {
  // A 32-bit value has at most ten digits in base 10, and fewer in base 16. They come out lowest
  // first, so they are buffered and copied back in reverse.
  char16_t buf[16];
  int n = 0;
  // Runs at least once, so that 0 prints as "0".
  do {
    const unsigned d = value % base;
    buf[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : (upper ? u'A' : u'a') + d - 10);
    value /= base;
  } while (value != 0);
  while (n > 0) out.push_back(buf[--n]);
}

void Pad(WString& out, const WString& body, size_t width, bool left, bool zeros) {
  if (body.size() >= width) {
    out += body;
  } else if (left) {
    out += body;
    out.append(width - body.size(), u' ');
  } else if (zeros) {
    // Zeros go between the sign and the digits: -5 in a width of 4 becomes "-005".
    size_t sign = (!body.empty() && body[0] == u'-') ? 1 : 0;
    out.append(body, 0, sign);
    out.append(width - body.size(), u'0');
    out.append(body, sign, WString::npos);
  } else {
    out.append(width - body.size(), u' ');
    out += body;
  }
}

}  // namespace

WString FormatList(std::u16string_view format, std::span<const FormatArg> args) {
  WString out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char16_t c = format[i];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    // Remembered so that a conversion that is unknown or unfinished can be copied out as it was
    // written.
    const size_t start = i++;
    bool left = false;
    bool zeros = false;
    // A 0 is a flag only ahead of the width's first other digit: in %010d the first 0 is the flag
    // and the width is 10.
    for (; i < format.size() && (format[i] == u'-' || format[i] == u'0'); ++i) {
      left |= format[i] == u'-';
      zeros |= format[i] == u'0';
    }
    size_t width = 0;
    for (; i < format.size() && format[i] >= u'0' && format[i] <= u'9'; ++i) {
      width = width * 10 + (format[i] - u'0');
    }
    if (format.substr(i, 3) == u"I32") i += 3;
    while (i < format.size() && (format[i] == u'l' || format[i] == u'h')) ++i;
    if (i >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    const char16_t conv = format[i];
    if (conv == u'%') {
      out.push_back(u'%');
      continue;
    }
    const bool known = conv == u'd' || conv == u'i' || conv == u'u' || conv == u'x' ||
                       conv == u'X' || conv == u's' || conv == u'c';
    if (!known || next >= args.size()) {
      // Neither case uses up an argument, so the conversions after it still get theirs.
      out.append(format.substr(start, i - start + 1));
      continue;
    }
    const FormatArg& arg = args[next++];
    WString body;
    switch (conv) {
      case u'd':
      case u'i': {
        const int32_t v = arg.AsInt32();
        if (v < 0) body.push_back(u'-');
        // Negated as unsigned, because the lowest int32_t has no positive counterpart: 0 -
        // 0x80000000 gives 2147483648.
        AppendDigits(body, v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v), 10,
                     false);
        break;
      }
      case u'u':
        AppendDigits(body, arg.AsUInt32(), 10, false);
        break;
      case u'x':
      case u'X':
        AppendDigits(body, arg.AsUInt32(), 16, conv == u'X');
        break;
      case u'c':
        body.push_back(static_cast<char16_t>(arg.AsUInt32()));
        break;
      default:
        body = WString(arg.Text());
        // Text is filled with spaces even under the 0 flag.
        zeros = false;
        break;
    }
    Pad(out, body, width, left, zeros && !left);
  }
  return out;
}

// Minutes never roll over into hours: 3725 seconds give "62:05".
std::string MinutesSeconds(int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace platform

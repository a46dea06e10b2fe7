// Pictures of widgets, as PNG or SVG bytes of a given size; drawn also where
// no window was ever opened (the console, with no display).
#pragma once

#include <optional>
#include <string>

class QApplication;
class QWidget;

namespace platform {

enum class PictureFormat { kPng, kSvg };
// By the name's extension, .png or .svg in any case; none for another.
std::optional<PictureFormat> PictureFormatOf(const std::string& path);
// Why a name gives no format.
inline constexpr const char* kNoPictureFormat = "a picture's name ends in .png or .svg";

// The toolkit, started off screen for as long as this lives where none runs
// yet; where one runs, nothing changes. The process's environment and the
// toolkit's message handler are as they were once it is gone.
class PictureToolkit {
 public:
  PictureToolkit();
  ~PictureToolkit();
  PictureToolkit(const PictureToolkit&) = delete;
  PictureToolkit& operator=(const PictureToolkit&) = delete;

 private:
  QApplication* own_ = nullptr;
};

// Draws `content`, laid out at its size, at `width` x `height` pixels,
// scaled, into `bytes`; false with why otherwise.
bool WidgetPicture(QWidget* content, PictureFormat format, int width, int height, std::string* bytes,
                   std::string* why);

}  // namespace platform

// Pictures of widgets, as PNG or SVG files of a given size; drawn also where
// no window was ever opened (the console, with no display).
#pragma once

#include <string>

class QWidget;

namespace platform {

// Starts the toolkit, off screen, where none runs yet; it stays to the
// process's end.
void EnsurePictureToolkit();
// Draws `content`, laid out at its size, into `path` (.png or .svg) at
// `width` x `height` pixels, scaled; false with why otherwise.
bool SaveWidgetPicture(QWidget* content, const std::string& path, int width, int height, std::string* why);

}  // namespace platform

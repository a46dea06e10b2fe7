#include "platform/dialogs/picture.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QPixmap>
#include <QSvgGenerator>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "platform/dialogs/dialog.h"
#include "platform/system/files.h"

namespace platform {

namespace {

// The toolkit gives an SVG's size in millimetres at 72 dots an inch, which
// viewers draw a third larger than asked: the root element says pixels.
std::string SvgInPixels(std::string svg, int width, int height) {
  const size_t open = svg.find("<svg");
  if (open == std::string::npos) return svg;
  const size_t close = svg.find('>', open);
  if (close == std::string::npos) return svg;
  std::string tag = svg.substr(open, close - open);
  const auto set = [&tag](const std::string& name, int value) {
    const std::string key = " " + name + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos) {
      tag += " " + name + "=\"" + std::to_string(value) + "px\"";
      return;
    }
    const size_t from = at + key.size();
    const size_t to = tag.find('"', from);
    if (to == std::string::npos) return;
    tag.replace(from, to - from, std::to_string(value) + "px");
  };
  set("width", width);
  set("height", height);
  return svg.replace(open, close - open, tag);
}

}  // namespace

void EnsurePictureToolkit() {
  if (QApplication::instance() != nullptr) return;
  // Pictures need no display; the toolkit's notes on the offscreen
  // platform are no concern of the console.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
      std::fprintf(stderr, "tarnwell: %s\n", qPrintable(message));
      std::abort();
    }
  });
  static int argc = 1;
  static char name[] = "tarnwell";
  static char* argv[] = {name, nullptr};
  static Application* toolkit = new Application(argc, argv);
  (void)toolkit;
}

bool SaveWidgetPicture(QWidget* content, const std::string& path, int width, int height, std::string* why) {
  const QSize size(width, height);
  const QString file = QString::fromStdString(path);
  if (file.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
    QBuffer text;
    text.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&text);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(content->window()->windowTitle());
    QPainter painter;
    if (!painter.begin(&svg)) {
      *why = "it cannot be drawn";
      return false;
    }
    painter.fillRect(QRect(QPoint(0, 0), size), content->window()->palette().window());
    painter.scale(static_cast<double>(size.width()) / content->width(),
                  static_cast<double>(size.height()) / content->height());
    content->render(&painter);
    painter.end();
    return WriteFileWhole(path, SvgInPixels(text.data().toStdString(), size.width(), size.height()), why);
  }
  if (!file.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
    *why = "a picture's name ends in .png or .svg";
    return false;
  }
  QPixmap picture = content->grab();
  if (picture.size() != size) picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (!picture.save(file, "PNG")) {
    *why = "it cannot be written";
    return false;
  }
  return true;
}

}  // namespace platform

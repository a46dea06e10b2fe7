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

std::optional<PictureFormat> PictureFormatOf(const std::string& path) {
  const QString name = QString::fromStdString(path);
  if (name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) return PictureFormat::kPng;
  if (name.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) return PictureFormat::kSvg;
  return std::nullopt;
}

namespace {

// The toolkit's notes on the offscreen platform are no concern of the
// console; only a fatal one is said, as the toolkit ends the program.
void FatalOnly(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) return;
  std::fprintf(stderr, "tarnwell: %s\n", qPrintable(message));
  std::abort();
}

QtMessageHandler g_before = nullptr;

}  // namespace

PictureToolkit::PictureToolkit() {
  if (QApplication::instance() != nullptr) return;
  // Pictures need no display: the platform is named to the toolkit alone,
  // not in the environment that programs started later would inherit.
  static int argc = 3;
  static char name[] = "tarnwell";
  static char platformOption[] = "-platform";
  static char offscreen[] = "offscreen";
  static char* argv[] = {name, platformOption, offscreen, nullptr};
  argc = 3;
  g_before = qInstallMessageHandler(FatalOnly);
  own_ = new QApplication(argc, argv);
}

PictureToolkit::~PictureToolkit() {
  if (own_ == nullptr) return;
  delete own_;
  qInstallMessageHandler(g_before);
}

bool WidgetPicture(QWidget* content, PictureFormat format, int width, int height, std::string* bytes,
                   std::string* why) {
  const QSize size(width, height);
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  if (format == PictureFormat::kSvg) {
    QSvgGenerator svg;
    svg.setOutputDevice(&out);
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
    *bytes = SvgInPixels(out.data().toStdString(), size.width(), size.height());
    return true;
  }
  QPixmap picture = content->grab();
  if (picture.size() != size) picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (picture.isNull() || !picture.save(&out, "PNG")) {
    *why = "it cannot be drawn";
    return false;
  }
  *bytes = out.data().toStdString();
  return true;
}

}  // namespace platform

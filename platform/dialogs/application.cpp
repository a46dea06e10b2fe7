// The toolkit's application object, and whether a display can be reached.
#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyle>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/dialogs/dialog.h"

namespace platform {

namespace {

// The desktop's style, with a focused push button marked by a dotted frame
// inside it, so that it reads apart from the default button's outline.
class FocusMarkStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element != CE_PushButton || !(option->state & State_HasFocus)) return;
    painter->save();
    QPen pen(option->palette.color(QPalette::Highlight));
    pen.setStyle(Qt::DotLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(option->rect.adjusted(3, 3, -4, -4));
    painter->restore();
  }
};

}  // namespace

Application::Application(int& argc, char** argv) {
  if (QApplication::instance() == nullptr) {
    // The toolkit sees the program's name alone: no argument of its own
    // (-reverse, -style, ...) may change the program.
    static char name[] = "tarnwell";
    static int toolkitArgc = 1;
    static char* toolkitArgv[] = {argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : name, nullptr};
    auto* app = new QApplication(toolkitArgc, toolkitArgv);
    app->setApplicationName(QStringLiteral("Tarnwell"));
    app->setDesktopFileName(QStringLiteral("org.tarnwell.tarnwell"));
    QApplication::setStyle(new FocusMarkStyle(QApplication::style()->name()));
  }
}

Application::~Application() { delete QApplication::instance(); }

bool Application::CanOpenDisplay() {
  const auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
  };
  if (!env("QT_QPA_PLATFORM").empty()) return true;
  // A Wayland compositor or a local X server listens on a socket; without
  // one the toolkit would abort, so look before starting it.
  const std::string wayland = env("WAYLAND_DISPLAY");
  if (!wayland.empty()) {
    const std::string path = wayland.front() == '/' ? wayland : env("XDG_RUNTIME_DIR") + "/" + wayland;
    if (access(path.c_str(), F_OK) == 0) return true;
  }
  const std::string x = env("DISPLAY");
  if (x.empty()) return false;
  const size_t colon = x.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = x.substr(0, colon);
  if (host.empty() || host == "unix") {
    const std::string number = x.substr(colon + 1, x.find('.', colon) - colon - 1);
    return access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0;
  }
  if (host.front() == '/') return access(host.c_str(), F_OK) == 0;
  return true;  // a remote server: let the toolkit try
}

int SystemIconSize() {
  return QApplication::instance() ? QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize) : 32;
}

}  // namespace platform

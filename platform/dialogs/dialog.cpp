#include "platform/dialogs/dialog.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <map>

#include "platform/system/resources.h"
#include "res/dialogs.h"
#include "res/resource.h"

namespace platform {

namespace {

QString ToQ(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

WString FromQ(const QString& s) { return s.toStdU16String(); }

// "&About" marks a mnemonic on Windows and in Qt alike; only SS_NOPREFIX
// statics show the ampersand.
QFont DialogFont(std::u16string_view face, int points) {
  QFont font;
  if (face == u"MS Shell Dlg" || face == u"MS Shell Dlg 2") {
    font = QFont(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
  } else {
    font = QFont(ToQ(face));
  }
  font.setPointSize(points);
  return font;
}

QIcon LoadQIcon(int id) {
  QIcon icon;
  for (const char* type : {"ICON16", "ICON32", "ICON48"}) {
    const auto bytes = FindResource(id, type);
    QPixmap pixmap;
    if (!bytes.empty() && pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size()), "PNG")) {
      icon.addPixmap(pixmap);
    }
  }
  return icon;
}

}  // namespace

// ---- fonts and menus ------------------------------------------------------

CFont::~CFont() { DeleteObject(); }

bool CFont::CreatePointFont(int tenths, std::u16string_view face) {
  DeleteObject();
  auto* font = new QFont(DialogFont(face, 1));
  font->setPointSizeF(tenths / 10.0);
  handle_ = font;
  return true;
}

void CFont::DeleteObject() {
  delete static_cast<QFont*>(handle_);
  handle_ = nullptr;
}

void SystemMenu::AppendMenu(unsigned flags, unsigned id, std::u16string_view text,
                            std::u16string_view shortcut) {
  items_.push_back({flags, id, WString(text), WString(shortcut)});
}

// ---- the window -------------------------------------------------------------

class DialogWindow : public QDialog {
 public:
  DialogWindow(CDialog* owner, QWidget* parent) : QDialog(parent), owner_(owner) {}

  void reject() override { owner_->SendCommand(IDCANCEL, kClicked); }
  void accept() override { owner_->SendCommand(IDOK, kClicked); }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  CDialog* owner_;
};

struct DialogAccess {
  static bool Paint(CDialog* d) { return d->HandlePaint(); }
  static CDialog::Impl* Impl(CDialog* d) { return d->impl_.get(); }
};

struct CDialog::Impl {
  const DialogTemplate& tmpl;
  CDialog* parent;
  DialogWindow* window = nullptr;
  std::map<int, QWidget*> controls;
  QEventLoop* loop = nullptr;
  int result = 0;
  bool ended = false;
  bool menuQueried = false;
  SystemMenu menu;
  DialogUnits units{1, 1};
  QIcon bigIcon;
  QIcon smallIcon;
  int iconId = 0;

  Impl(const DialogTemplate& t, CDialog* p) : tmpl(t), parent(p) {}

  QWidget* Control(int id) const {
    if (id == 0) return window;
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
  }
};

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
  const auto& items = DialogAccess::Impl(owner_)->menu.Items();
  if (items.empty()) return;
  QMenu menu(this);
  for (const auto& item : items) {
    if (item.flags & SystemMenu::kSeparator) {
      menu.addSeparator();
    } else {
      const unsigned id = item.id;
      QAction* action = menu.addAction(ToQ(item.text), this, [this, id] {
        owner_->SendSysCommand(id, 0);
      });
      if (!item.shortcut.empty()) action->setShortcut(QKeySequence(ToQ(item.shortcut)));
    }
  }
  menu.exec(event->globalPos());
}

void DialogWindow::paintEvent(QPaintEvent* event) {
  if (!DialogAccess::Paint(owner_)) QDialog::paintEvent(event);
}

CDialog::CDialog(const DialogTemplate& tmpl, CDialog* parent)
    : impl_(std::make_unique<Impl>(tmpl, parent)) {}

CDialog::~CDialog() {
  delete impl_->window;
}

int CDialog::DoModal() {
  if (QApplication::instance() == nullptr) return -1;
  Impl& d = *impl_;
  QWidget* parentWidget = d.parent ? d.parent->impl_->window : nullptr;
  auto* w = new DialogWindow(this, parentWidget);
  d.window = w;
  d.ended = false;
  d.result = 0;

  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (d.tmpl.minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  w->setWindowFlags(flags);
  w->setWindowModality(parentWidget ? Qt::WindowModal : Qt::ApplicationModal);
  w->setWindowTitle(ToQ(d.tmpl.caption));

  const QFont font = DialogFont(d.tmpl.fontFace, d.tmpl.pointSize);
  w->setFont(font);
  const QFontMetrics fm(font);
  const int avg = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  d.units = {(avg + 26) / 52, fm.height()};
  const DialogUnits& u = d.units;
  w->setFixedSize(u.ToPixelsX(d.tmpl.cx), u.ToPixelsY(d.tmpl.cy));

  QPushButton* defaultButton = nullptr;
  for (const ControlTemplate& c : d.tmpl.controls) {
    QWidget* widget = nullptr;
    const QString text = c.text ? ToQ(c.text) : QString();
    const int id = c.id;
    switch (c.cls) {
      case ControlClass::kButton:
        if (c.style & kGroupBox) {
          auto* box = new QGroupBox(text, w);
          box->setAttribute(Qt::WA_TransparentForMouseEvents);
          widget = box;
        } else if (c.style & kAutoCheckBox) {
          auto* check = new QCheckBox(text, w);
          QObject::connect(check, &QCheckBox::clicked, w, [this, id] { SendCommand(id, kClicked); });
          widget = check;
        } else {
          auto* button = new QPushButton(text, w);
          button->setAutoDefault(false);
          if (c.style & kDefPushButton) {
            button->setDefault(true);
            defaultButton = button;
          }
          QObject::connect(button, &QPushButton::clicked, w, [this, id] { SendCommand(id, kClicked); });
          widget = button;
        }
        break;
      case ControlClass::kStatic:
        if (c.style & kIconImage) {
          auto* label = new QLabel(w);
          const int side = u.ToPixelsY(c.cy);
          label->setPixmap(LoadQIcon(c.iconId).pixmap(std::min(side, 48)));
          widget = label;
        } else {
          auto* label = new QLabel(text, w);
          label->setTextFormat(Qt::PlainText);
          label->setAlignment(((c.style & kTextCenter) ? Qt::AlignHCenter : Qt::AlignLeft) |
                              Qt::AlignTop);
          widget = label;
        }
        break;
      case ControlClass::kEdit: {
        auto* edit = new QLineEdit(text, w);
        edit->setReadOnly(c.style & kReadOnly);
        edit->setFrame(!(c.style & kNoBorder));
        if (c.style & kTextCenter) edit->setAlignment(Qt::AlignCenter);
        if (c.style & kNoBorder) {
          // A borderless read-only box reads as text on the dialog.
          edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
        }
        widget = edit;
        break;
      }
      case ControlClass::kComboBox: {
        auto* combo = new QComboBox(w);
        combo->setEditable(c.style & kDropDown);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setMaxVisibleItems(std::max(1, (c.cy - 12) / 8));
        QObject::connect(combo, &QComboBox::activated, w, [this, id] { SendCommand(id, kSelChange); });
        if (combo->lineEdit()) {
          QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, w,
                           [this, id] { SendCommand(id, kEditChange); });
        }
        widget = combo;
        break;
      }
      case ControlClass::kProgress: {
        auto* bar = new QProgressBar(w);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        widget = bar;
        break;
      }
    }
    int height = u.ToPixelsY(c.cy);
    if (c.cls == ControlClass::kComboBox) height = std::max(widget->sizeHint().height(), u.ToPixelsY(12));
    widget->setGeometry(u.ToPixelsX(c.x), u.ToPixelsY(c.y), u.ToPixelsX(c.cx), height);
    widget->setFocusPolicy((c.style & kTabStop) ? Qt::StrongFocus : Qt::NoFocus);
    if (c.cls == ControlClass::kButton && (c.style & kGroupBox)) widget->lower();
    if (id != -1) d.controls[id] = widget;
  }

  // Keys of items added to the window menu work without opening it.
  OnInitDialog();
  for (const auto& item : d.menu.Items()) {
    if (item.shortcut.empty() || (item.flags & SystemMenu::kSeparator)) continue;
    const unsigned cmd = item.id;
    auto* shortcut = new QShortcut(QKeySequence(ToQ(item.shortcut)), w);
    QObject::connect(shortcut, &QShortcut::activated, w, [this, cmd] { SendSysCommand(cmd, 0); });
  }
  if (defaultButton) defaultButton->setDefault(true);

  if (!d.ended) {
    w->show();
    QEventLoop loop;
    d.loop = &loop;
    if (!d.ended) loop.exec(QEventLoop::DialogExec);
    d.loop = nullptr;
  }
  w->hide();
  Dispatch(Message::kDestroy, 0, 0);
  d.controls.clear();
  d.window = nullptr;
  delete w;
  return d.result;
}

void CDialog::EndDialog(int result) {
  impl_->result = result;
  impl_->ended = true;
  if (impl_->loop) impl_->loop->exit(result);
}

bool CDialog::IsOpen() const { return impl_->window != nullptr && !impl_->ended; }

bool CDialog::OnInitDialog() {
  CDataExchange dx(this);
  DoDataExchange(dx);
  return true;
}

void CDialog::DoDataExchange(CDataExchange&) {}

void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DefaultSysCommand(unsigned, intptr_t) {}
void CDialog::DefaultPaint() {}
void CDialog::DefaultDestroy() {}

void CDialog::Dispatch(Message m, int id, int code) {
  for (const MessageMapEntry& e : GetMessageMap()) {
    if (e.message != m) continue;
    if (m == Message::kCommand && (e.id != id || e.code != code)) continue;
    if (e.handler) {
      (this->*e.handler)();
      return;
    }
  }
  // Default handling of what the map leaves out.
  if (m == Message::kCommand && code == kClicked) {
    if (id == IDOK) OnOK();
    if (id == IDCANCEL) OnCancel();
  }
}

void CDialog::SendCommand(int id, int code) { Dispatch(Message::kCommand, id, code); }

void CDialog::SendSysCommand(unsigned id, intptr_t lparam) {
  for (const MessageMapEntry& e : GetMessageMap()) {
    if (e.message == Message::kSysCommand && e.sysHandler) {
      (this->*e.sysHandler)(id, lparam);
      return;
    }
  }
  DefaultSysCommand(id, lparam);
}

bool CDialog::HandlePaint() {
  for (const MessageMapEntry& e : GetMessageMap()) {
    if (e.message == Message::kPaint && e.handler) {
      (this->*e.handler)();
      return true;
    }
  }
  return false;
}

// ---- control operations -----------------------------------------------------

void CDialog::SetWindowText(int id, std::u16string_view text) {
  QWidget* w = impl_->Control(id);
  if (!w) return;
  const QString q = ToQ(text);
  if (id == 0) {
    w->setWindowTitle(q);
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(q);
    e->setCursorPosition(0);
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    c->setEditText(q);
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(q);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(q);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(q);
  }
}

WString CDialog::GetWindowText(int id) const {
  QWidget* w = impl_->Control(id);
  if (!w) return {};
  if (id == 0) return FromQ(w->windowTitle());
  if (auto* e = qobject_cast<QLineEdit*>(w)) return FromQ(e->text());
  if (auto* c = qobject_cast<QComboBox*>(w)) return FromQ(c->currentText());
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return FromQ(b->text());
  if (auto* l = qobject_cast<QLabel*>(w)) return FromQ(l->text());
  if (auto* g = qobject_cast<QGroupBox*>(w)) return FromQ(g->title());
  return {};
}

void CDialog::UpdateWindow(int id) {
  if (QWidget* w = impl_->Control(id); w && w->isVisible()) w->repaint();
}

void CDialog::EnableWindow(int id, bool enable) {
  if (QWidget* w = impl_->Control(id)) w->setEnabled(enable);
}

bool CDialog::IsWindowEnabled(int id) const {
  QWidget* w = impl_->Control(id);
  return w && w->isEnabled();
}

void CDialog::SetFont(int id, const CFont& font) {
  QWidget* w = impl_->Control(id);
  if (!w) return;
  w->setFont(font.IsNull() ? impl_->window->font() : *static_cast<QFont*>(font.Handle()));
}

void CDialog::SetIcon(Icon icon, bool big) {
  impl_->iconId = icon.id;
  const QIcon q = LoadQIcon(icon.id);
  (big ? impl_->bigIcon : impl_->smallIcon) = q;
  if (impl_->window) impl_->window->setWindowIcon(q);
  if (big && QApplication::instance()) QApplication::setWindowIcon(q);
}

int CDialog::GetCheck(int id) const {
  auto* c = qobject_cast<QCheckBox*>(impl_->Control(id));
  if (!c) return kUnchecked;
  switch (c->checkState()) {
    case Qt::Checked: return kChecked;
    case Qt::PartiallyChecked: return 2;
    default: return kUnchecked;
  }
}

void CDialog::SetCheck(int id, int state) {
  if (auto* c = qobject_cast<QCheckBox*>(impl_->Control(id))) {
    c->setCheckState(state == 0 ? Qt::Unchecked : state == 1 ? Qt::Checked : Qt::PartiallyChecked);
  }
}

void CDialog::SetRange32(int id, int lower, int upper) {
  if (auto* b = qobject_cast<QProgressBar*>(impl_->Control(id))) b->setRange(lower, upper);
}

void CDialog::SetPos(int id, int pos) {
  if (auto* b = qobject_cast<QProgressBar*>(impl_->Control(id))) {
    b->setValue(std::clamp(pos, b->minimum(), b->maximum()));
  }
}

int CDialog::GetPos(int id) const {
  auto* b = qobject_cast<QProgressBar*>(impl_->Control(id));
  return b ? b->value() : 0;
}

void CDialog::ComboClear(int id) {
  auto* c = qobject_cast<QComboBox*>(impl_->Control(id));
  if (c && c->lineEdit()) c->lineEdit()->del();
}

int CDialog::ComboAddString(int id, std::u16string_view text) {
  auto* c = qobject_cast<QComboBox*>(impl_->Control(id));
  if (!c) return kComboError;
  // Adding to an empty editable box must not select the new entry.
  const QString edit = c->currentText();
  const int before = c->currentIndex();
  c->addItem(ToQ(text));
  if (before < 0) {
    c->setCurrentIndex(-1);
    c->setEditText(edit);
  }
  return c->count() - 1;
}

int CDialog::ComboSetCurSel(int id, int index) {
  auto* c = qobject_cast<QComboBox*>(impl_->Control(id));
  if (!c) return kComboError;
  if (index < 0 || index >= c->count()) {
    c->setCurrentIndex(-1);
    return kComboError;
  }
  c->setCurrentIndex(index);
  return index;
}

int CDialog::ComboGetCurSel(int id) const {
  auto* c = qobject_cast<QComboBox*>(impl_->Control(id));
  if (!c) return kComboError;
  return c->currentIndex() < 0 ? kComboError : c->currentIndex();
}

int CDialog::ComboGetCount(int id) const {
  auto* c = qobject_cast<QComboBox*>(impl_->Control(id));
  return c ? c->count() : 0;
}

WString CDialog::ComboGetLBText(int id, int index) const {
  auto* c = qobject_cast<QComboBox*>(impl_->Control(id));
  return c ? FromQ(c->itemText(index)) : WString();
}

void CDialog::SetFocus(int id) {
  if (QWidget* w = impl_->Control(id)) w->setFocus(Qt::OtherFocusReason);
}

bool CDialog::HasFocus(int id) const {
  QWidget* w = impl_->Control(id);
  if (!w) return false;
  QWidget* f = QApplication::focusWidget();
  if (id == 0) return f == w;
  return f == w || (f && w->isAncestorOf(f));
}

int CDialog::MessageBox(std::u16string_view text, std::u16string_view caption, unsigned) {
  QMessageBox box(impl_->window);
  box.setWindowTitle(ToQ(caption));
  box.setText(ToQ(text));
  box.setIcon(QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return IDOK;
}

SystemMenu* CDialog::GetSystemMenu(bool) { return &impl_->menu; }

void CDialog::EraseIconBackground() {
  if (!impl_->window) return;
  QPainter painter(impl_->window);
  painter.fillRect(impl_->window->rect(), impl_->window->palette().window());
}

void CDialog::DrawIcon(Icon icon, int x, int y) {
  if (!impl_->window) return;
  QPainter painter(impl_->window);
  const int side = SystemIconSize();
  painter.drawPixmap(x, y, LoadQIcon(icon.id).pixmap(side, side));
}

bool LoadString(int id, WString* text) {
  const char16_t* s = LookUpString(id);
  if (s == nullptr) return false;
  *text = s;
  return true;
}

bool CDialog::IsIconic() const { return impl_->window && impl_->window->isMinimized(); }

int CDialog::ClientWidth() const { return impl_->window ? impl_->window->width() : 0; }
int CDialog::ClientHeight() const { return impl_->window ? impl_->window->height() : 0; }
DialogUnits CDialog::Units() const { return impl_->units; }

void* CDialog::NativeControl(int id) const { return impl_->Control(id); }

bool CDialog::DispatchPendingEvents() {
  auto* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr) return false;
  return dispatcher->processEvents(QEventLoop::AllEvents);
}

void CDialog::PostTask(std::function<void()> task) {
  if (QCoreApplication::instance() == nullptr) return;
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

// ---- application ------------------------------------------------------------

Application::Application(int& argc, char** argv) {
  if (QApplication::instance() == nullptr) {
    auto* app = new QApplication(argc, argv);
    app->setApplicationName(QStringLiteral("Tarnwell"));
    app->setDesktopFileName(QStringLiteral("org.tarnwell.tarnwell"));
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

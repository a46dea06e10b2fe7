// The dialog window and its modal loop, message maps and event dispatch.
#include "platform/dialogs/dialog.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dialogs/dialog_window.h"
#include "platform/dialogs/placement.h"
#include "platform/system/machine_state.h"
#include "res/resource.h"

namespace platform {

namespace {

// When the main window ended, on the steady clock in milliseconds; none
// while it is up. From then on the process is on its way out.
std::atomic<int64_t> g_mainEndedAtMs{-1};

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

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
      action->setEnabled(!(item.flags & SystemMenu::kGrayed));
    }
  }
  menu.exec(event->globalPos());
}

void DialogWindow::paintEvent(QPaintEvent* event) {
  if (!DialogAccess::Paint(owner_)) QDialog::paintEvent(event);
}

namespace {

// A text label names the field or list right below it, as a sighted user
// reads them together: the label is the field's buddy and its name for a
// screen reader.
void LinkLabels(std::span<const ControlTemplate> controls, const std::vector<QWidget*>& widgets) {
  for (size_t i = 0; i < controls.size(); ++i) {
    const ControlTemplate& label = controls[i];
    auto* text = qobject_cast<QLabel*>(widgets[i]);
    if (label.cls != ControlClass::kStatic || text == nullptr || (label.style & kIconImage)) continue;
    for (size_t j = 0; j < controls.size(); ++j) {
      const ControlTemplate& field = controls[j];
      if (field.cls != ControlClass::kEdit && field.cls != ControlClass::kComboBox) continue;
      const int below = field.y - (label.y + label.cy);
      const bool alongside = field.x < label.x + label.cx && label.x < field.x + field.cx;
      if (below < 0 || below > 8 || !alongside) continue;
      text->setBuddy(widgets[j]);
      if (widgets[j]->accessibleName().isEmpty()) widgets[j]->setAccessibleName(text->text().remove(QLatin1Char('&')));
      // A list one can type in is read through its edit field: it takes the same name.
      if (auto* combo = qobject_cast<QComboBox*>(widgets[j]); combo != nullptr && combo->lineEdit() != nullptr) {
        combo->lineEdit()->setAccessibleName(widgets[j]->accessibleName());
      }
      // Its open list is named after it.
      if (auto* combo = qobject_cast<QComboBox*>(widgets[j])) {
        combo->view()->setAccessibleName(widgets[j]->accessibleName() + QStringLiteral(" choices"));
      }
      break;
    }
  }
}

}  // namespace

CDialog::CDialog(const DialogTemplate& tmpl, CDialog* parent)
    : impl_(std::make_unique<Impl>(tmpl, parent)) {}

CDialog::~CDialog() {
  delete impl_->window;
}

int CDialog::DoModal() {
  if (QApplication::instance() == nullptr) return -1;
  Impl& d = *impl_;
  QWidget* parentWidget = d.parent ? d.parent->impl_->window : nullptr;
  if (d.parent == nullptr) g_mainEndedAtMs.store(-1);
  auto* w = new DialogWindow(this, parentWidget);
  d.window = w;
  d.ended = false;
  d.result = 0;

  // A dialog without an owner is the program's main window: a top-level
  // window of its own, with its own taskbar entry. Owned ones are modal to
  // their owner.
  Qt::WindowFlags flags = (parentWidget ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (d.tmpl.minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  w->setWindowFlags(flags);
  w->setWindowTitle(ToQ(d.tmpl.caption));

  const QFont font = DialogFont(d.tmpl.fontFace, d.tmpl.pointSize);
  w->setFont(font);
  const QFontMetrics fm(font);
  const int avg = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  d.units = {(avg + 26) / 52, fm.height()};
  const DialogUnits& u = d.units;
  w->setFixedSize(u.ToPixelsX(d.tmpl.cx), u.ToPixelsY(d.tmpl.cy));

  QPushButton* defaultButton = nullptr;
  std::vector<QWidget*> widgets;
  for (const ControlTemplate& c : d.tmpl.controls) {
    QWidget* widget = CreateControl(this, c, w, u, &defaultButton);
    widgets.push_back(widget);
    if (c.id != -1) d.controls[c.id] = widget;
  }
  LinkLabels(d.tmpl.controls, widgets);
  // Raised in reading order: a screen reader takes a window's controls in
  // the order they stack. The focus chain is left as made.
  for (const int i : d.tmpl.readingOrder) {
    if (i >= 0 && static_cast<size_t>(i) < widgets.size()) widgets[static_cast<size_t>(i)]->raise();
  }

  // Keys of items added to the window menu work without opening it; the
  // help key is a command of its own, which the application's map takes.
  OnInitDialog();
  auto* helpKey = new QShortcut(QKeySequence(ToQ(kHelpKey)), w);
  QObject::connect(helpKey, &QShortcut::activated, w, [this] { SendCommand(ID_HELP, kClicked); });
  for (const auto& item : d.menu.Items()) {
    if (item.shortcut.empty() || item.shortcut == kHelpKey || (item.flags & SystemMenu::kSeparator)) continue;
    const unsigned cmd = item.id;
    auto* shortcut = new QShortcut(QKeySequence(ToQ(item.shortcut)), w);
    QObject::connect(shortcut, &QShortcut::activated, w, [this, cmd] {
      if (impl_->menu.IsEnabled(cmd)) SendSysCommand(cmd, 0);
    });
  }
  // Shift+F10 opens the context menu, as the Menu key does.
  auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), w);
  QObject::connect(menuKey, &QShortcut::activated, w, [w] {
    const QPoint at(w->width() / 2, w->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, w->mapToGlobal(at));
    QCoreApplication::sendEvent(w, &event);
  });
  if (defaultButton) defaultButton->setDefault(true);

  if (!d.ended) {
    std::optional<OwnerBlock> block;
    if (d.parent) block.emplace(d.parent, parentWidget);
    // Kept wholly on the screen once the window manager has framed it.
    WatchFrame(w);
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

OwnerBlock::OwnerBlock(CDialog* owner, QWidget* ownerWindow) : owner_(owner), window_(ownerWindow) {
  if (window_) QCoreApplication::instance()->installEventFilter(this);
}

OwnerBlock::~OwnerBlock() {
  QCoreApplication::instance()->removeEventFilter(this);
  if (closePending_ && window_) {
    // Handled like any message: at the loop's next turn or a run's drain.
    QPointer<QWidget> window = window_;
    CDialog* owner = owner_;
    CDialog::PostTask([window, owner] {
      if (window && window->isVisible()) owner->SendCommand(IDCANCEL, kClicked);
    });
  }
}

bool OwnerBlock::eventFilter(QObject* receiver, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(receiver);
  if (widget == nullptr || !window_ || (widget != window_ && !window_->isAncestorOf(widget))) {
    // Shortcuts are objects of their own, children of the window.
    if (event->type() != QEvent::Shortcut || !window_ || receiver->parent() != window_) return false;
    return true;
  }
  switch (event->type()) {
    case QEvent::Close:
      if (widget != window_) return false;
      closePending_ = true;
      event->ignore();
      return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
      return true;
    default:
      return false;
  }
}

namespace {

// Work running off the window's thread, each with the flag it sets when done.
std::mutex g_offThreadMutex;
std::vector<std::shared_ptr<std::atomic<bool>>> g_offThreadWork;
std::atomic<int64_t> g_quitPatienceMs{1000};

// Work off the thread that is not done once the main window has been gone
// for the quit patience is left to the process's end, which comes then.
void EndProcessUnlessDone(const std::shared_ptr<std::atomic<bool>>& done) {
  const int64_t ended = g_mainEndedAtMs.load();
  if (ended < 0 || QCoreApplication::instance() == nullptr) return;
  const int64_t left = std::max<int64_t>(0, ended + g_quitPatienceMs.load() - SteadyMs());
  QTimer::singleShot(static_cast<int>(left), QCoreApplication::instance(), [done] {
    if (!done->load(std::memory_order_acquire) && g_mainEndedAtMs.load() >= 0) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
  });
}

// What is off the thread and not done yet.
std::vector<std::shared_ptr<std::atomic<bool>>> RunningOffThread() {
  std::lock_guard lock(g_offThreadMutex);
  std::vector<std::shared_ptr<std::atomic<bool>>> running;
  for (const auto& done : g_offThreadWork) {
    if (!done->load(std::memory_order_acquire)) running.push_back(done);
  }
  return running;
}

// The main window has ended: work that outlasts the patience, running now
// or started later, is left to the process's end, which comes then, with
// nothing at exit waiting on it.
void EndProcessIfStuck() {
  g_mainEndedAtMs.store(SteadyMs());
  for (const auto& done : RunningOffThread()) EndProcessUnlessDone(done);
}

}  // namespace

void CDialog::SetQuitPatience(std::chrono::milliseconds patience) { g_quitPatienceMs = patience.count(); }

void CDialog::EndDialog(int result) {
  impl_->result = result;
  impl_->ended = true;
  // Gone from the screen at once, with every window it owns; the loop ends
  // once the running handler has returned to it.
  if (impl_->window) {
    for (QWidget* child : impl_->window->findChildren<QWidget*>()) {
      if (child->isWindow()) child->hide();
    }
    impl_->window->hide();
  }
  if (impl_->loop) impl_->loop->exit(result);
  // Only the main window's end ends the program; an owned one (About) ends
  // nothing else.
  if (impl_->parent == nullptr) EndProcessIfStuck();
}

bool CDialog::MainWindowEnded() { return g_mainEndedAtMs.load() >= 0; }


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

namespace {

CWinApp* g_app = nullptr;  // the application object, while it lives

}  // namespace

CWinApp::CWinApp(const char16_t*) { g_app = this; }

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

bool CWinApp::RouteCommand(int id) {
  if (g_app == nullptr) return false;
  for (const AppMessageMapEntry& e : g_app->GetMessageMap()) {
    if (e.id == id && e.handler) {
      (g_app->*e.handler)();
      return true;
    }
  }
  return false;
}

void CWinApp::OnHelp() {
  if (m_pMainWnd == nullptr) return;
  SystemMenu* menu = m_pMainWnd->GetSystemMenu(false);
  if (menu == nullptr) return;
  for (const SystemMenu::Item& item : menu->Items()) {
    if (item.shortcut == kHelpKey && !(item.flags & SystemMenu::kSeparator) && menu->IsEnabled(item.id)) {
      m_pMainWnd->SendSysCommand(item.id, 0);
      return;
    }
  }
}

void CDialog::Dispatch(Message m, int id, int code) {
  for (const MessageMapEntry& e : GetMessageMap()) {
    if (e.message != m) continue;
    if (m == Message::kCommand && (e.id != id || e.code != code)) continue;
    if (e.handler) {
      (this->*e.handler)();
      return;
    }
  }
  if (m == Message::kCommand && code == kClicked && CWinApp::RouteCommand(id)) return;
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

bool CDialog::IsIconic() const { return impl_->window && impl_->window->isMinimized(); }

int CDialog::ClientWidth() const { return impl_->window ? impl_->window->width() : 0; }
int CDialog::ClientHeight() const { return impl_->window ? impl_->window->height() : 0; }

void* CDialog::NativeControl(int id) const { return impl_->Control(id); }

bool CDialog::DispatchPendingEvents() {
  auto* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr) return false;
  return dispatcher->processEvents(QEventLoop::AllEvents);
}

void CDialog::RunOffThread(const std::function<void()>& work, const std::function<void()>& meanwhile) {
  if (QCoreApplication::instance() == nullptr) {
    work();
    return;
  }
  QEventLoop loop;
  QTimer ticks;
  if (meanwhile) {
    QObject::connect(&ticks, &QTimer::timeout, &loop, [&meanwhile] { meanwhile(); });
    ticks.start(500);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(g_offThreadMutex);
    g_offThreadWork.push_back(done);
  }
  // Started after Quit (a stage's last wait): held to what is left of the patience.
  EndProcessUnlessDone(done);
  std::thread worker;
  try {
    worker = std::thread([&work, &loop, done] {
      work();
      platform::NoteThreadEnding(platform::MachineFiles());
      done->store(true, std::memory_order_release);
      // Queued: the loop quits from its own thread, once it runs.
      QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    work();
    done->store(true, std::memory_order_release);
  }
  if (worker.joinable()) {
    loop.exec();
    worker.join();
  }
  std::lock_guard lock(g_offThreadMutex);
  std::erase(g_offThreadWork, done);
}

void CDialog::WaitAnswering(uint32_t ms) {
  if (QCoreApplication::instance() == nullptr) {
    Sleep(ms);
    return;
  }
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(ms), &loop, [&loop] { loop.quit(); });
  loop.exec();
}

void CDialog::PostTask(std::function<void()> task) {
  if (QCoreApplication::instance() == nullptr) return;
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

}  // namespace platform

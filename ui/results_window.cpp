#include "ui/results_window.h"

#include <QAccessible>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "platform/dialogs/dialog.h"
#include "platform/dialogs/placement.h"
#include "platform/dialogs/toolkit_text.h"
#include "ui/run_charts.h"
#include "ui/trend_view.h"

using platform::FrameMargins;
using platform::PictureFormat;
using platform::ToQ;

namespace {

// Calls back with the width each time `window` is resized.
class OnResize : public QObject {
 public:
  OnResize(QWidget* window, std::function<void(int)> f) : QObject(window), f_(std::move(f)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Resize && object == parent()) f_(static_cast<QWidget*>(object)->width());
    return false;
  }

 private:
  std::function<void(int)> f_;
};

const char kWindowName[] = "tarnwell-results";

// A screen reader meets the window, and the kept runs' window, as windows.
QAccessibleInterface* AccessibleOf(const QString&, QObject* object) {
  if (object != nullptr && object->isWidgetType() &&
      (object->objectName() == QLatin1String(kWindowName) || object->objectName() == QLatin1String(kTrendWindowName))) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  }
  return nullptr;
}

// Home and End, with Ctrl or without, go to the top and the bottom of a
// scrolled area, as in a document; Page Up/Down and the arrows are its own.
class ScrollKeys : public QObject {
 public:
  explicit ScrollKeys(QScrollArea* area) : QObject(area), area_(area) { area->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Home && key != Qt::Key_End) return false;
    QScrollBar* bar = area_->verticalScrollBar();
    bar->setValue(key == Qt::Key_Home ? bar->minimum() : bar->maximum());
    return true;
  }

 private:
  QScrollArea* area_;
};

}  // namespace

struct ResultsWindow::Impl {
  QWidget* window = nullptr;
  QWidget* owner = nullptr;
  QLabel* headline = nullptr;
  QPushButton* save = nullptr;
  QPushButton* keep = nullptr;
  QPushButton* stop = nullptr;
  QPushButton* benchmark = nullptr;  // the owner's, with the run count beside it
  QSpinBox* runs = nullptr;          // how many whole runs it makes
  QPushButton* quit = nullptr;       // the owner's, shown while this window covers it
  QWidget* buttonBox = nullptr;
  QGridLayout* buttonGrid = nullptr;
  std::vector<QWidget*> buttons;  // in the order they stand
  int buttonColumns = 0;
  QComboBox* past = nullptr;
  QScrollArea* scroll = nullptr;
  QWidget* content = nullptr;    // the headline and charts, scrolled: what a picture holds
  std::unique_ptr<RunCharts> charts;
  WString summary;
  bool placed = false;

  // Beside the owner where the screen has room, else over it, offering the
  // owner's commands; always on the screen, frame and all, at any scale.
  // Until the window manager has framed this window, its frame is taken to
  // be the owner's.
  void Place(std::optional<FrameMargins> known = std::nullopt) {
    placed = true;
    if (owner == nullptr || owner->screen() == nullptr) return;
    const QRect frame = owner->frameGeometry();
    const FrameMargins margins = known ? *known : platform::FrameOf(owner);
    const QSize least = window->minimumSizeHint();
    const platform::Placement at = platform::PlaceBeside(platform::AvailableAround(owner), {frame.x(), frame.y(), frame.width(), frame.height()},
                                     wantWidth, wantHeight, std::max(least.width(), 360),
                                     std::max(least.height(), 300), margins);
    // The dialog steps aside to the screen's edge where that makes room.
    if (at.ownerX) owner->move(*at.ownerX, frame.y());
    // Where the compositor places windows itself (Wayland), this one may
    // cover the dialog: its commands are offered here too.
    const bool placedHere = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    quit->setVisible(at.overOwner || !placedHere);
    buttonColumns = 0;
    ArrangeButtons(at.box.width);
    window->resize(at.box.width, at.box.height);
    window->move(at.box.x, at.box.y);
    placedWith = margins;
  }

  // The buttons in one row where the window is wide enough, else in two or
  // three, so that a narrow window still shows them all.
  void ArrangeButtons(int width) {
    std::vector<QWidget*> shown;
    int widest = 0;
    for (QWidget* b : buttons) {
      if (b->isHidden()) continue;
      shown.push_back(b);
      widest = std::max(widest, b->sizeHint().width());
    }
    if (shown.empty()) return;
    const int n = static_cast<int>(shown.size());
    const int spacing = std::max(0, buttonGrid->horizontalSpacing());
    const QMargins m = window != nullptr && window->layout() != nullptr ? window->layout()->contentsMargins() : QMargins();
    const int room = width - m.left() - m.right();
    auto fits = [&](int c) { return c * widest + (c - 1) * spacing <= room; };
    const int columns = fits(n) ? n : fits((n + 1) / 2) ? (n + 1) / 2 : (n + 2) / 3;
    if (columns == buttonColumns) return;
    buttonColumns = columns;
    for (QWidget* b : buttons) buttonGrid->removeWidget(b);
    for (int i = 0; i < n; ++i) buttonGrid->addWidget(shown[static_cast<size_t>(i)], i / columns, i % columns);
    // The narrowest arrangement is what the window may shrink to.
    const int fewest = (n + 2) / 3;
    buttonBox->setMinimumWidth(fewest * widest + (fewest - 1) * spacing);
  }

  QScrollArea* MakeContent(QWidget* parent);
  QLayout* MakeCompareRow(QWidget* parent, std::function<void(int)> choose);
  QLayout* MakeButtons(QWidget* parent, const ResultsActions& actions);
  void AddKeys(const ResultsActions& actions);

  static constexpr int wantWidth = 820;
  static constexpr int wantHeight = 720;
  FrameMargins placedWith;
};

ResultsWindow::ResultsWindow(platform::CDialog& owner, ResultsActions actions)
    : ResultsWindow(static_cast<QWidget*>(owner.NativeControl(0)), std::move(actions)) {}

ResultsWindow::ResultsWindow(ResultsActions actions) : ResultsWindow(static_cast<QWidget*>(nullptr), std::move(actions)) {
  impl_->window->setAttribute(Qt::WA_DontShowOnScreen);
}

namespace {

// A button that calls `f`, when there is one, as it is clicked.
QPushButton* ActionButton(const QString& text, QWidget* parent, std::function<void()> f) {
  auto* button = new QPushButton(text, parent);
  QObject::connect(button, &QPushButton::clicked, button, [f = std::move(f)] {
    if (f) f();
  });
  return button;
}

// A key that clicks `button` while it is enabled.
void ClickOnKey(const QKeySequence& key, QWidget* window, QPushButton* button) {
  auto* shortcut = new QShortcut(key, window);
  QObject::connect(shortcut, &QShortcut::activated, button, [button] {
    if (button->isEnabled()) button->click();
  });
}

}  // namespace

// The headline and the charts scroll as one where the screen is short: the
// charts keep a readable height and the buttons stay in view.
QScrollArea* ResultsWindow::Impl::MakeContent(QWidget* parent) {
  scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // Tab reaches it, and the arrows, Page Up/Down, Home and End scroll it.
  scroll->setFocusPolicy(Qt::StrongFocus);
  scroll->setAccessibleName(QStringLiteral("Results: the headline and the charts"));
  scroll->verticalScrollBar()->setAccessibleName(QStringLiteral("Scroll the results up and down"));
  scroll->horizontalScrollBar()->setAccessibleName(QStringLiteral("Scroll the results sideways"));
  new ScrollKeys(scroll);
  content = new QWidget;
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(6, 6, 6, 6);
  headline = new QLabel(content);
  headline->setObjectName(QStringLiteral("headline"));
  headline->setTextFormat(Qt::PlainText);
  headline->setWordWrap(true);
  // Tab reaches it, so that a screen reader reads it whole.
  headline->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  headline->setFocusPolicy(Qt::StrongFocus);
  charts = std::make_unique<RunCharts>(content);
  contentLayout->addWidget(headline);
  contentLayout->addWidget(charts->GpuView(), 1);
  contentLayout->addWidget(charts->CpuView(), 1);
  scroll->setWidget(content);
  return scroll;
}

// The kept runs' list has a line of its own, so that a run's label fits
// beside no button.
QLayout* ResultsWindow::Impl::MakeCompareRow(QWidget* parent, std::function<void(int)> choose) {
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("Co&mpare with:"), parent);
  past = new QComboBox(parent);
  past->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  past->setMinimumContentsLength(8);
  past->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  label->setBuddy(past);
  past->view()->setAccessibleName(QStringLiteral("Kept runs to compare with"));
  QObject::connect(past, &QComboBox::activated, past, [f = std::move(choose)](int index) {
    if (f) f(index - 1);  // the first entry is "none"
  });
  row->addWidget(label);
  row->addWidget(past, 1);
  return row;
}

// Made in the order they stand, which is the order Tab and a screen reader
// take them in; the owner's own commands hidden until the window covers it.
QLayout* ResultsWindow::Impl::MakeButtons(QWidget* parent, const ResultsActions& actions) {
  buttonBox = new QWidget(parent);
  buttonGrid = new QGridLayout(buttonBox);
  buttonGrid->setContentsMargins(0, 0, 0, 0);
  stop = ActionButton(QStringLiteral("St&op"), buttonBox, actions.stop);
  stop->setEnabled(false);
  stop->setToolTip(QStringLiteral("End the run after the slice in progress (Ctrl+.)"));
  keep = ActionButton(QStringLiteral("&Keep in History"), buttonBox, actions.keep);
  keep->setEnabled(false);
  save = ActionButton(QStringLiteral("&Save..."), buttonBox, actions.save);
  save->setEnabled(false);
  auto* picture = ActionButton(QStringLiteral("Save &Picture..."), buttonBox, actions.savePicture);
  picture->setEnabled(static_cast<bool>(actions.savePicture));
  auto* copy = new QPushButton(QStringLiteral("&Copy"), buttonBox);
  QObject::connect(copy, &QPushButton::clicked, copy, [this] { QApplication::clipboard()->setText(ToQ(summary)); });
  auto* overTime = ActionButton(QStringLiteral("Over &Time..."), buttonBox, actions.overTime);
  overTime->setEnabled(static_cast<bool>(actions.overTime));
  runs = new QSpinBox(buttonBox);
  runs->setRange(1, kMostRunsInASet);
  runs->setValue(1);
  runs->setPrefix(QStringLiteral("Runs: "));
  runs->setAccessibleName(QStringLiteral("Runs Benchmark makes"));
  runs->setToolTip(QStringLiteral("How many whole runs Benchmark makes, one after another. More than one make a set, "
                                  "kept together, which a comparison judges by how much its runs differ."));
  runs->setEnabled(false);
  benchmark = new QPushButton(QStringLiteral("&Benchmark"), buttonBox);
  QObject::connect(benchmark, &QPushButton::clicked, benchmark, [f = actions.benchmark, count = runs] {
    if (f) f(count->value());
  });
  benchmark->setToolTip(QStringLiteral("Start as many runs as the count beside says; one run is what the main "
                                       "window's Benchmark makes"));
  benchmark->setEnabled(false);
  quit = ActionButton(QStringLiteral("&Quit"), buttonBox, actions.quit);
  quit->hide();
  buttons = {stop, keep, save, picture, copy, overTime, runs, benchmark, quit};
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(buttonBox);
  ArrangeButtons(1 << 20);
  return row;
}

// Escape hides the window; Ctrl+. stops, Ctrl+S saves, as the main window's
// menu has them; F1 asks for help.
void ResultsWindow::Impl::AddKeys(const ResultsActions& actions) {
  ClickOnKey(QKeySequence(QStringLiteral("Ctrl+.")), window, stop);
  ClickOnKey(QKeySequence::Save, window, save);
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  QObject::connect(close, &QShortcut::activated, window, [w = window] { w->hide(); });
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), window);
  QObject::connect(help, &QShortcut::activated, window, [f = actions.help] {
    if (f) f();
  });
}

ResultsWindow::ResultsWindow(QWidget* ownerWidget, ResultsActions actions) : impl_(std::make_unique<Impl>()) {
  static const bool accessible = [] {
    QAccessible::installFactory(AccessibleOf);
    return true;
  }();
  (void)accessible;
  Impl* impl = impl_.get();
  impl->owner = ownerWidget;
  auto* window = new QWidget(impl->owner, Qt::Window);
  window->setObjectName(QLatin1String(kWindowName));
  window->setWindowTitle(QStringLiteral("Tarnwell – Results"));
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  impl->window = window;
  auto* layout = new QVBoxLayout(window);
  layout->addWidget(impl->MakeContent(window), 1);
  layout->addLayout(impl->MakeCompareRow(window, actions.choosePast));
  layout->addLayout(impl->MakeButtons(window, actions));
  impl->AddKeys(actions);
  new OnResize(window, [impl](int width) { impl->ArrangeButtons(width); });
  window->resize(Impl::wantWidth, Impl::wantHeight);
  // Placed again once the window manager says how wide its frame is.
  platform::WatchFrame(window, [impl](FrameMargins frame) {
    if (impl->owner != nullptr && frame != impl->placedWith) impl->Place(frame);
  });
}

ResultsWindow::~ResultsWindow() { delete impl_->window; }

void ResultsWindow::Show() {
  if (!impl_->placed) impl_->Place();
  impl_->window->show();
  impl_->window->raise();
  impl_->window->activateWindow();
}

bool ResultsWindow::IsVisible() const { return impl_->window->isVisible(); }

namespace {

// `text` with its first `letter` marked for Alt.
QString WithMnemonic(const WString& text, QChar letter) {
  QString q = ToQ(text);
  const auto at = q.indexOf(letter);
  if (at >= 0) q.insert(at, QLatin1Char('&'));
  return q;
}

}  // namespace

void ResultsWindow::Update(const ResultsChartData& data) {
  impl_->headline->setText(ToQ(data.headline));
  const QString name = ToQ(data.headlineName.empty() ? data.headline : data.headlineName);
  if (impl_->headline->accessibleName() != name) {
    impl_->headline->setAccessibleName(name);
    // Heard as the window opens, where the focus starts.
    impl_->scroll->setAccessibleDescription(name);
  }
  impl_->summary = data.summary;
  impl_->save->setEnabled(data.canSave);
  impl_->save->setText(WithMnemonic(data.saveText, QLatin1Char('S')));
  impl_->stop->setEnabled(data.canStop);
  impl_->benchmark->setEnabled(data.canBenchmark);
  impl_->runs->setEnabled(data.canBenchmark);
  impl_->keep->setEnabled(data.canKeep);
  impl_->keep->setText(WithMnemonic(data.keepText, QLatin1Char('K')));
  // The list of kept runs, refilled only when it changed.
  QStringList entries{QStringLiteral("none")};
  for (const WString& run : data.pastRuns) entries.append(ToQ(run));
  QStringList shown;
  for (int i = 0; i < impl_->past->count(); ++i) shown.append(impl_->past->itemText(i));
  if (shown != entries) {
    impl_->past->clear();
    impl_->past->addItems(entries);
  }
  impl_->past->setCurrentIndex(data.pastChosen + 1);
  impl_->past->setEnabled(!data.pastRuns.empty());
  impl_->charts->Draw(data);
}


void ResultsWindow::Settle() {
  if (!impl_->window->isVisible()) return;
  // Deferred work starts more deferred work: a few rounds see it done.
  for (int round = 0; round < 3; ++round) {
    QApplication::sendPostedEvents();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  impl_->window->repaint();
}

void ResultsWindow::UpdateHeadline(const WString& headline) { impl_->headline->setText(ToQ(headline)); }

WString ResultsWindow::AskSaveFileName(std::u16string_view caption, std::u16string_view name,
                                       std::u16string_view filter) {
  return platform::AskSaveFile(impl_->window, caption, name, filter);
}

void ResultsWindow::ShowError(const WString& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error"), ToQ(text), QMessageBox::Ok, impl_->window);
  box.setWindowModality(Qt::WindowModal);
  box.exec();
}

void* ResultsWindow::NativeWindow() const { return impl_->window; }

bool ResultsWindow::PictureOf(const ResultsChartData& data, PictureFormat format, int width, int height,
                              std::string* bytes, std::string* why) {
  const platform::PictureToolkit toolkit;
  ResultsWindow window{ResultsActions{}};
  window.Update(data);
  return window.Picture(format, width, height, bytes, why);
}

bool ResultsWindow::Picture(PictureFormat format, int width, int height, std::string* bytes, std::string* why) {
  QWidget* window = impl_->window;
  // Laid out as on screen, even when never shown.
  if (!window->isVisible()) {
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show();
  }
  QApplication::sendPostedEvents();
  QApplication::processEvents();
  // A picture holds what the window shows, not what it offers to do: the
  // headline and the charts, whole, at the size asked for. Below their
  // least size they are drawn at that size and scaled.
  QWidget* content = impl_->content;
  QScrollArea* scroll = impl_->scroll;
  const QSize size = width > 0 && height > 0 ? QSize(width, height) : content->size();
  struct FitBack {
    QScrollArea* scroll;
    ~FitBack() { scroll->setWidgetResizable(true); }
  } fitBack{scroll};
  scroll->setWidgetResizable(false);
  content->resize(size.expandedTo(content->minimumSizeHint()));
  content->layout()->activate();
  QApplication::sendPostedEvents();
  QApplication::processEvents();
  return platform::WidgetPicture(content, format, size.width(), size.height(), bytes, why);
}

// What the window tests share: the toolkit, the dialog on the scripted
// graphics driver, and helpers that find, answer and read its windows.
#pragma once

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QClipboard>
#include <QToolTip>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QXYSeries>
#include <QFileDialog>
#include <QMessageBox>
#include <QFile>
#include <QImage>
#include <QXmlStreamReader>
#include <QAbstractItemView>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>

#include "adapters/adapter_catalogue.h"
#include "record/results_document.h"
#include "ui/results_window.h"
#include "console/command_line.h"
#include "console/console.h"
#include "ui/results_view.h"
#include "ui/tarnwell_app.h"
#include "ui/tarnwell_dlg.h"
#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_driver.h"
#include "res/resource.h"
#include "tests/support/program_state.h"
#include "tests/support/scripted_dialog.h"

// How long a wait for an event may take before the test fails: long, as a
// loaded machine may be slow; a wait that is met returns at once.
inline constexpr int kPatienceMs = 60'000;

using platform::CDialog;
using platform::ScriptedDriver;

using fake_clock::now;

// What the window's clocks read: moved only by the tests that look at them,
// so that no headline depends on how fast the machine ran.
inline std::atomic<int32_t> g_windowMs{0};
inline int32_t WindowClock() { return g_windowMs.load(); }

// The dialog or message box up other than `except`, or null.
inline QWidget* OwnedDialog(QWidget* except) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != except && w->isVisible() && qobject_cast<QDialog*>(w) != nullptr) return w;
  }
  return nullptr;
}

// Runs `check` once a dialog other than `except` is up (the About box, a
// message box), then closes it with Esc.
// Gives up after ten seconds, so that a dialog that never came cannot be
// taken for one of a later test.
inline void WhenModal(QWidget* except, std::function<void(QWidget*)> check, int triesLeft = 1000) {
  QTimer::singleShot(10, [except, check, triesLeft] {
    QWidget* modal = OwnedDialog(except);
    if (modal == nullptr) {
      if (triesLeft > 0) {
        WhenModal(except, check, triesLeft - 1);
      } else {
        ADD_FAILURE() << "no dialog came up";
      }
      return;
    }
    check(modal);
    // Its keys reach it once it is the active window, as a window manager
    // makes a new dialog; a slow build may not have got there yet.
    modal->activateWindow();
    QApplication::setActiveWindow(modal);
    QTest::keyClick(modal, Qt::Key_Escape);
    // Closed all the same if the key went astray: a test never hangs on it.
    if (auto* dialog = qobject_cast<QDialog*>(modal); dialog != nullptr && dialog->isVisible()) {
      dialog->reject();
    }
  });
}

class GuiTest : public ::testing::Test {
 protected:
  ScopedProgramState programState_;

  static void SetUpTestSuite() {
    // The toolkit's own options are not the program's: -reverse changes nothing.
    static int argc = 2;
    static char arg0[] = "gui_test";
    static char arg1[] = "-reverse";
    static char* argv[] = {arg0, arg1, nullptr};
    toolkit_ = new platform::Application(argc, argv);
  }
  static void TearDownTestSuite() { delete toolkit_; }

  void SetUp() override {
    // A run history of the test's own, never the user's.
    std::string dir = ::testing::TempDir() + "gui-data-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dataHome_ = dir;
    setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
    g_windowMs = 0;
    // Work that outlasts a Quit ends the process only when it is stuck.
    platform::CDialog::SetQuitPatience(std::chrono::milliseconds(kPatienceMs));
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dataHome_);
    EXPECT_EQ(driver.Live(), 0) << "the catalogue was not released";
  }

  // Opens the dialog, runs `script` inside its modal loop and returns the
  // dialog's result. A script that fails or returns with the dialog up has
  // it ended, and a stalled one is failed by the watchdog.
  int Run(CTarnwellDlg& dlg, std::function<void()> script) {
    scripted::Options options;
    options.limit = watchdogLimit_;
    options.progress = [this] { return driver.dispatches.load() + static_cast<uint64_t>(fake_clock::now.load()); };
    options.stop = [] {
      g_StopRequested = 1;
      g_AbandonRequested = 1;
    };
    // The program's application object, whose map takes the help key.
    theApp.m_pMainWnd = &dlg;
    const int result = scripted::Run(dlg, std::move(script), options);
    theApp.m_pMainWnd = nullptr;
    return result;
  }

  // The program's stages, with the window's clocks on the test's.
  static BenchmarkStages Stages() {
    return {RunGpuBenchmark, RunCpuBenchmark, WindowClock};
  }

  template <class W = QWidget>
  static W* Widget(CTarnwellDlg& dlg, int id) {
    return static_cast<W*>(static_cast<QWidget*>(dlg.NativeControl(id)));
  }

  std::string Text(CTarnwellDlg& dlg, int id) { return platform::Narrow(dlg.GetWindowText(id)); }

  static inline platform::Application* toolkit_ = nullptr;
  std::chrono::milliseconds watchdogLimit_{60'000};
  ScriptedDriver driver;
  std::string dataHome_;
};
// The button that reads `text`, its Alt key's mark aside.
inline QPushButton* ButtonNamed(QWidget* window, const QString& text) {
  for (auto* b : window->findChildren<QPushButton*>()) {
    if (QString(b->text()).remove(QLatin1Char('&')) == text) return b;
  }
  return nullptr;
}

// The Results window, opened from the dialog's menu, with its Keep button
// and its list of kept runs to compare with.
struct ResultsControls {
  QWidget* window;
  QPushButton* keep;
  QComboBox* past;
};
// The Results window the dialog owns, found as a user meets it: the window
// of that name over the dialog; null while it has none.
inline QWidget* ResultsWindowOf(CTarnwellDlg& dlg) {
  auto* main = static_cast<QWidget*>(dlg.NativeControl(0));
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("tarnwell-results") && w->parentWidget() == main) return w;
  }
  return nullptr;
}

inline ResultsControls OpenResults(CTarnwellDlg& dlg) {
  dlg.SendSysCommand(IDM_RESULTS, 0);
  auto* results = ResultsWindowOf(dlg);
  return {results, ButtonNamed(results, "Keep in History"), results->findChild<QComboBox*>()};
}

// Types `path`, whole, as the file to save, as a user may; accepts it
// unless told not to. A whole path typed does not depend on the folder the
// dialog shows, which an earlier dialog of the same process may have left
// anywhere.
inline void AnswerSave(QFileDialog* files, const std::string& path, bool accept = true) {
  auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(path));
  if (accept) QMetaObject::invokeMethod(files, "accept");
}

// Every accessible element below `iface`, in the order a screen reader
// reads them.
inline void Walk(QAccessibleInterface* iface, std::vector<QAccessibleInterface*>* out) {
  for (int i = 0; i < iface->childCount(); ++i) {
    QAccessibleInterface* child = iface->child(i);
    if (child == nullptr) continue;
    out->push_back(child);
    Walk(child, out);
  }
}

// The GPU clock of the Results tests: 20 ms slices, slice 7 takes 100 and
// the clip rejects it; a stop can be asked for after slice `g_stopAfter`.
inline int g_readings = 0;
inline int g_stopAfter = -1;
inline int32_t ResultsClock() {
  const int slice = g_readings / 2;
  const bool end = ++g_readings % 2 == 0;
  if (end && slice == g_stopAfter) g_StopRequested = 1;
  if (end) now += slice == 7 ? 100 : 20;
  return now;
}

// The points of the series named `name` in the Results window's chart
// `chart` (0: GPU, 1: CPU), from every series of that name.
inline std::vector<QPointF> Points(QWidget* results, int chart, const QString& name) {
  const auto views = results->findChildren<QChartView*>();
  std::vector<QPointF> points;
  for (QAbstractSeries* series : views.at(chart)->chart()->series()) {
    if (series->name() != name) continue;
    if (auto* xy = qobject_cast<QXYSeries*>(series)) {
      const auto list = xy->points();
      points.insert(points.end(), list.begin(), list.end());
    }
  }
  return points;
}

// Resident memory in bytes, from /proc.
inline long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

inline ResultsChartData LiveData(int slicesDone) {
  ResultsChartData d;
  d.slices = 50;
  d.gpuTitle = u"GPU";
  d.cpuTitle = u"CPU";
  d.headline = u"GPU N/A    CPU N/A";
  for (int i = 0; i < 50; ++i) {
    d.gpuMs.push_back(i < slicesDone ? static_cast<uint32_t>(20 + i % 3) : 0u);
    d.gpuKept.push_back(i < slicesDone);
  }
  d.gpuMean = slicesDone > 0 ? 21.0 : std::nan("");
  d.bandMean = d.gpuMean;
  d.bandLimit = slicesDone > 0 ? 3.0 : std::nan("");
  d.cpuMs.assign(12, std::vector<uint32_t>(50, 0));
  for (auto& worker : d.cpuMs) {
    for (int i = 0; i < slicesDone; ++i) worker[static_cast<size_t>(i)] = static_cast<uint32_t>(15 + i % 4);
  }
  d.cpuMean = d.gpuMean;
  return d;
}

// No chart is drawn between the two clock readings of a GPU slice: what a
// slice changed is drawn at the drain that follows it.
inline int g_chartReadings = 0;
inline uint64_t g_chartDraws = 0;  // the charts' series given new points
inline std::vector<std::pair<uint64_t, uint64_t>> g_chartUpdates;  // at each slice's start and end
// Timer, update and paint events the Results window took inside a stretch.
inline std::atomic<bool> g_inStretch{false};
inline std::atomic<int> g_ticksInStretch{0};
inline int32_t ChartClock() {
  const uint64_t drawn = g_chartDraws;
  if (g_chartReadings++ % 2 == 0) {
    g_chartUpdates.push_back({drawn, 0});
    g_inStretch = true;
  } else {
    g_inStretch = false;
    g_chartUpdates.back().second = drawn;
  }
  return now += 16;
}

class StretchTicks : public QObject {
 public:
  explicit StretchTicks(QWidget* window) : window_(window) { QApplication::instance()->installEventFilter(this); }
  ~StretchTicks() override { QApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Timer:
      case QEvent::UpdateRequest:
      case QEvent::Paint:
        break;
      default:
        return false;
    }
    for (QObject* o = receiver; o != nullptr; o = o->parent()) {
      if (o == window_ && g_inStretch) ++g_ticksInStretch;
    }
    return false;
  }

 private:
  QWidget* window_;
};

// A screen reader is told of the stages and the end wherever the focus is:
// notifications, seen here as they are shown, since the offscreen platform
// carries no accessibility events.
class Listener : public QObject {
 public:
  Listener() { QApplication::instance()->installEventFilter(this); }
  ~Listener() override { QApplication::instance()->removeEventFilter(this); }
  std::vector<std::string> said;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && object->objectName() == QLatin1String("tarnwell-announcement")) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(object);
      if (a != nullptr && a->role() == QAccessible::Notification) said.push_back(a->text(QAccessible::Name).toStdString());
    }
    return false;
  }
};

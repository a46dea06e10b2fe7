// The main dialog, headless, on the scripted graphics driver.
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

namespace {

// How long a wait for an event may take before the test fails: long, as a
// loaded machine may be slow; a wait that is met returns at once.
constexpr int kPatienceMs = 60'000;

using platform::CDialog;
using platform::ScriptedDriver;

using fake_clock::now;

// What the window's clocks read: moved only by the tests that look at them,
// so that no headline depends on how fast the machine ran.
std::atomic<int32_t> g_windowMs{0};
int32_t WindowClock() { return g_windowMs.load(); }

// The dialog or message box up other than `except`, or null.
QWidget* OwnedDialog(QWidget* except) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != except && w->isVisible() && qobject_cast<QDialog*>(w) != nullptr) return w;
  }
  return nullptr;
}

// Runs `check` once a dialog other than `except` is up (the About box, a
// message box), then closes it with Esc.
// Gives up after ten seconds, so that a dialog that never came cannot be
// taken for one of a later test.
void WhenModal(QWidget* except, std::function<void(QWidget*)> check, int triesLeft = 1000) {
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

  static platform::Application* toolkit_;
  std::chrono::milliseconds watchdogLimit_{60'000};
  ScriptedDriver driver;
  std::string dataHome_;
};
platform::Application* GuiTest::toolkit_ = nullptr;

TEST_F(GuiTest, StartUpState) {
  platform::ScriptedAdapter second{u"Second GPU"};
  second.vendorId = 0xABC;
  second.deviceId = 0x5F;
  second.highestLevel = D3D_FEATURE_LEVEL_10_1;
  driver.adapters = {{u"  First GPU  "}, second};
  CTarnwellDlg dlg(Stages());
  const int result = Run(dlg, [&] {
    EXPECT_EQ(Text(dlg, 0), "Tarnwell v0.15");
    for (int box : {IDC_GPU_SCORE, IDC_CPU_SCORE}) {
      EXPECT_EQ(Text(dlg, box), "N/A");
      const QFont font = Widget(dlg, box)->font();
      EXPECT_EQ(font.pointSizeF(), 20.0);
      EXPECT_EQ(font.family(), "Times New Roman");
    }
    EXPECT_EQ(Text(dlg, IDC_STATUS), "");
    auto* combo = Widget<QComboBox>(dlg, IDC_ADAPTER);
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->currentText(), "First GPU");
    EXPECT_EQ(Text(dlg, IDC_FEATURE_LEVEL), "D3D_FEATURE_LEVEL_11_0");
    EXPECT_EQ(Text(dlg, IDC_COMPUTE_SUPPORT), "YES");
    EXPECT_EQ(Text(dlg, IDC_VENDOR_DEVICE), "1234 / 5678 / 0");
    EXPECT_EQ(g_SelectedAdapter, 0);
    EXPECT_TRUE(dlg.IsWindowEnabled(IDOK));
    // The user picks the second entry.
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    EXPECT_EQ(Text(dlg, IDC_FEATURE_LEVEL), "D3D_FEATURE_LEVEL_10_1");
    EXPECT_EQ(Text(dlg, IDC_VENDOR_DEVICE), "ABC / 5F / 0");
    EXPECT_EQ(g_SelectedAdapter, 1);
    QTest::keyClick(Widget(dlg, 0), Qt::Key_Escape);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(g_StopRequested.load(), 1);
}

// A failed assertion in a script fails the test with its message and ends
// the dialog, with the windows the script opened, at once; an exception
// does the same.
TEST_F(GuiTest, AFailedScriptEndsItsDialogAndEveryWindowItOpened) {
  driver.adapters = {{u"Scripted GPU"}};
  // ASSERT_* returns from the function it stands in: the script itself.
  const std::function<void(CTarnwellDlg&, bool&)> scripts[] = {
      [](CTarnwellDlg& dlg, bool& wentOn) {
        dlg.SendSysCommand(IDM_RESULTS, 0);
        ASSERT_TRUE(false) << "deliberately failed";
        wentOn = true;
      },
      [](CTarnwellDlg& dlg, bool& wentOn) {
        dlg.SendSysCommand(IDM_RESULTS, 0);
        throw std::runtime_error("deliberately thrown");
        wentOn = true;
      },
  };
  const char* said[] = {"deliberately failed", "the script threw: deliberately thrown"};
  for (size_t k = 0; k < std::size(scripts); ++k) {
    SCOPED_TRACE(said[k]);
    CTarnwellDlg dlg(Stages());
    bool scriptWentOn = false;
    ::testing::TestPartResultArray reported;
    int result = 0;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &reported);
      result = Run(dlg, [&] {
        scripts[k](dlg, scriptWentOn);
      });
    }
    EXPECT_FALSE(scriptWentOn);
    EXPECT_EQ(result, IDCANCEL);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      EXPECT_FALSE(w->isVisible()) << w->windowTitle().toStdString() << " was left up";
    }
    ASSERT_GE(reported.size(), 1);
    EXPECT_NE(std::string(reported.GetTestPartResult(0).message()).find(said[k]), std::string::npos)
        << reported.GetTestPartResult(0).message();
    EXPECT_EQ(reported.GetTestPartResult(0).fatally_failed(), k == 0);
  }
}

// A script stalled in a window nobody answers is failed by the watchdog,
// named, and its windows are closed: the test goes on to the next.
TEST_F(GuiTest, TheWatchdogFailsAStalledScriptByName) {
  watchdogLimit_ = std::chrono::milliseconds(300);
  CTarnwellDlg dlg(Stages());
  int answer = -1;
  ::testing::TestPartResultArray reported;
  int result = 0;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &reported);
    result = Run(dlg, [&] { answer = dlg.MessageBox(u"Nobody answers this.", u"Stalled", MB_OK); });
  }
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_NE(answer, -1) << "the message box was not closed";
  ASSERT_GE(reported.size(), 1);
  const std::string message = reported.GetTestPartResult(0).message();
  EXPECT_NE(message.find("watchdog: GuiTest.TheWatchdogFailsAStalledScriptByName made no progress"), std::string::npos)
      << message;
}

// The button that reads `text`, its Alt key's mark aside.
QPushButton* ButtonNamed(QWidget* window, const QString& text) {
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
QWidget* ResultsWindowOf(CTarnwellDlg& dlg) {
  auto* main = static_cast<QWidget*>(dlg.NativeControl(0));
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("tarnwell-results") && w->parentWidget() == main) return w;
  }
  return nullptr;
}

ResultsControls OpenResults(CTarnwellDlg& dlg) {
  dlg.SendSysCommand(IDM_RESULTS, 0);
  auto* results = ResultsWindowOf(dlg);
  return {results, ButtonNamed(results, "Keep in History"), results->findChild<QComboBox*>()};
}

// Types `path`, whole, as the file to save, as a user may; accepts it
// unless told not to. A whole path typed does not depend on the folder the
// dialog shows, which an earlier dialog of the same process may have left
// anywhere.
void AnswerSave(QFileDialog* files, const std::string& path, bool accept = true) {
  auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(path));
  if (accept) QMetaObject::invokeMethod(files, "accept");
}

// Every accessible element below `iface`, in the order a screen reader
// reads them.
void Walk(QAccessibleInterface* iface, std::vector<QAccessibleInterface*>* out) {
  for (int i = 0; i < iface->childCount(); ++i) {
    QAccessibleInterface* child = iface->child(i);
    if (child == nullptr) continue;
    out->push_back(child);
    Walk(child, out);
  }
}

// A screen reader hears each field by its name with its value, the labels
// linked to their fields, in the order the dialog is seen: down the left
// column, then down the right one.
TEST_F(GuiTest, AScreenReaderHearsEveryFieldByNameInReadingOrder) {
  driver.adapters = {{u"Scripted GPU"}};
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    std::vector<QAccessibleInterface*> tree;
    Walk(QAccessible::queryAccessibleInterface(Widget(dlg, 0)), &tree);
    std::vector<std::string> read;
    for (QAccessibleInterface* a : tree) {
      const std::string name = a->text(QAccessible::Name).toStdString();
      if (a->object() == nullptr || !a->object()->isWidgetType() ||
          static_cast<QWidget*>(a->object())->parentWidget() != Widget(dlg, 0)) {
        continue;
      }
      read.push_back(name);
    }
    // A list says its entry; its label is found by its relation.
    const std::vector<std::string> order{"Settings", "Adapter", "Scripted GPU", "D3D11_CREATE_DEVICE_SINGLETHREADED",
                                         "Adapter properties", "Feature level", "Feature level",
                                         "DirectCompute support", "DirectCompute support",
                                         "Vendor / Device / Subsystem", "Vendor / Device / Subsystem", "GPU Score",
                                         "GPU score", "VS", "CPU Score", "CPU score", "Status", "Progress",
                                         "Benchmark", "Quit"};
    EXPECT_EQ(read, order);
    // No field is unnamed, the list's edit field included.
    for (QLineEdit* edit : Widget(dlg, 0)->findChildren<QLineEdit*>()) {
      EXPECT_FALSE(edit->accessibleName().isEmpty()) << edit->text().toStdString();
    }
    EXPECT_EQ(Widget<QComboBox>(dlg, IDC_ADAPTER)->lineEdit()->accessibleName().toStdString(), "Adapter");
    struct Field {
      int id;
      const char* name;
      const char* value;
    } fields[] = {
        {IDC_GPU_SCORE, "GPU score", "N/A"},
        {IDC_CPU_SCORE, "CPU score", "N/A"},
        {IDC_FEATURE_LEVEL, "Feature level", "D3D_FEATURE_LEVEL_11_0"},
        {IDC_COMPUTE_SUPPORT, "DirectCompute support", "YES"},
        {IDC_VENDOR_DEVICE, "Vendor / Device / Subsystem", "1234 / 5678 / 0"},
    };
    for (const Field& f : fields) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Widget(dlg, f.id));
      EXPECT_EQ(a->text(QAccessible::Name).toStdString(), f.name);
      EXPECT_EQ(a->text(QAccessible::Value).toStdString(), f.value) << f.name;
    }
    // Each label is its field's buddy, and the field is labelled by it.
    for (const auto& [label, id] : {std::pair{"Adapter", IDC_ADAPTER}, std::pair{"Feature level", IDC_FEATURE_LEVEL},
                                    std::pair{"DirectCompute support", IDC_COMPUTE_SUPPORT},
                                    std::pair{"Vendor / Device / Subsystem", IDC_VENDOR_DEVICE},
                                    std::pair{"GPU Score", IDC_GPU_SCORE}, std::pair{"CPU Score", IDC_CPU_SCORE}}) {
      QLabel* found = nullptr;
      for (QLabel* l : Widget(dlg, 0)->findChildren<QLabel*>()) {
        if (l->text().remove(QLatin1Char('&')) == label) found = l;  // its key marked
      }
      ASSERT_NE(found, nullptr) << label;
      EXPECT_EQ(found->buddy(), Widget(dlg, id)) << label;
      const auto relations = QAccessible::queryAccessibleInterface(Widget(dlg, id))->relations(QAccessible::Label);
      EXPECT_TRUE(std::any_of(relations.begin(), relations.end(),
                              [&](const auto& r) { return r.first->object() == found; }))
          << label << " is not the field's label for a screen reader";
    }
    // A read-only field reached by Tab is read, not heard as "selected";
    // the list's open list has a name.
    auto* level = Widget<QLineEdit>(dlg, IDC_FEATURE_LEVEL);
    level->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(level->hasSelectedText());
    EXPECT_EQ(Widget<QComboBox>(dlg, IDC_ADAPTER)->view()->accessibleName(), "Adapter choices");
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

// The buttons, the check box and the list have Alt keys, no two alike, and
// they act as a click does: Alt+S ticks the box, Alt+B starts a run.
TEST_F(GuiTest, AltKeysReachTheControlsAndNeverClash) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  g_GpuRunSeams = {2, 1, 1, SteppingClock};
  g_CpuRunSeams = {3, 1, 10};
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    QWidget* main = Widget(dlg, 0);
    std::set<QString> keys;
    int count = 0;
    for (QAbstractButton* b : main->findChildren<QAbstractButton*>()) {
      if (b->shortcut().isEmpty()) continue;
      keys.insert(b->shortcut().toString());
      ++count;
    }
    for (QLabel* l : main->findChildren<QLabel*>()) {
      if (l->buddy() == nullptr || QKeySequence::mnemonic(l->text()).isEmpty()) continue;
      keys.insert(QKeySequence::mnemonic(l->text()).toString());
      ++count;
    }
    for (QShortcut* s : main->findChildren<QShortcut*>()) {
      if (!s->key().toString().startsWith("Alt+")) continue;
      keys.insert(s->key().toString());
      ++count;
    }
    EXPECT_EQ(keys, (std::set<QString>{"Alt+A", "Alt+B", "Alt+Q", "Alt+S"}));
    EXPECT_EQ(count, 4) << "a key given twice";
    // Each is shown underlined, in the text the window says it has.
    EXPECT_EQ(Widget<QPushButton>(dlg, IDOK)->text(), "&Benchmark");
    EXPECT_EQ(Widget<QPushButton>(dlg, IDCANCEL)->text(), "&Quit");
    EXPECT_EQ(Widget<QCheckBox>(dlg, IDC_SINGLETHREADED)->text(), "D3D11_CREATE_DEVICE_&SINGLETHREADED");
    EXPECT_EQ(dlg.GetWindowText(IDOK), u"Benchmark");
    EXPECT_EQ(dlg.GetWindowText(IDC_SINGLETHREADED), u"D3D11_CREATE_DEVICE_SINGLETHREADED");
    QTest::keyClick(main, Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), Widget(dlg, IDC_ADAPTER)->focusProxy() ? Widget(dlg, IDC_ADAPTER)->focusProxy()
                                                                                  : Widget(dlg, IDC_ADAPTER));
    // A button's key presses it as a click does, shown pressed a moment.
    QTest::keyClick(main, Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.GetCheck(IDC_SINGLETHREADED) == 1; }, kPatienceMs));
    QTest::keyClick(main, Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text(dlg, IDC_GPU_SCORE) == "S625000"; }, kPatienceMs));
    QTest::keyClick(main, Qt::Key_Q, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !main->isVisible(); }, kPatienceMs)) << "Alt+Q did not quit";
  });
  EXPECT_EQ(g_StopRequested.load(), 1);
}

TEST_F(GuiTest, ScoreFontIsAMetricCompatibleSerif) {
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    const QFontInfo info(Widget(dlg, IDC_GPU_SCORE)->font());
    EXPECT_EQ(info.family(), "Liberation Serif");
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

TEST_F(GuiTest, StartUpWithoutAdaptersAndTyping) {
  // Without a driver, and with one that lists nothing, the empty list says why.
  driver.Fail(platform::ScriptedOp::kCreateFactory, DXGI_ERROR_UNSUPPORTED);
  {
    CTarnwellDlg noDriver(Stages());
    Run(noDriver, [&] {
      EXPECT_EQ(Widget<QComboBox>(noDriver, IDC_ADAPTER)->lineEdit()->placeholderText(), "No Vulkan driver was found");
      noDriver.SendCommand(IDCANCEL, platform::kClicked);
    });
  }
  driver.Reset();
  g_StopRequested = 0;
  g_AbandonRequested = 0;
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    auto* combo = Widget<QComboBox>(dlg, IDC_ADAPTER);
    EXPECT_EQ(combo->lineEdit()->placeholderText(), "The Vulkan driver lists no adapter");
    EXPECT_EQ(combo->count(), 0);
    EXPECT_EQ(combo->currentIndex(), -1);
    for (int box : {IDC_FEATURE_LEVEL, IDC_COMPUTE_SUPPORT, IDC_VENDOR_DEVICE}) EXPECT_EQ(Text(dlg, box), "");
    combo->setFocus();
    QTest::keyClicks(combo->lineEdit(), "typed");
    // Nothing to restore: the text stays, but the focus leaves the box.
    EXPECT_EQ(combo->currentText(), "typed");
    EXPECT_FALSE(combo->hasFocus());
    EXPECT_EQ(g_SelectedAdapter, 0);
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

TEST_F(GuiTest, TypingPutsTheShownAdapterBack) {
  driver.adapters = {{u"zero"}, {u"one"}, {u"two"}};
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    auto* combo = Widget<QComboBox>(dlg, IDC_ADAPTER);
    combo->setCurrentIndex(2);
    emit combo->activated(2);
    combo->setFocus();
    QTest::keyClicks(combo->lineEdit(), "xyz");
    EXPECT_EQ(combo->currentText(), "two");
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_FALSE(combo->hasFocus());
    EXPECT_EQ(g_SelectedAdapter, 2);
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

TEST_F(GuiTest, AboutBoxFromF1TheContextMenuAndItsCommandRange) {
  CTarnwellDlg dlg(Stages());
  int opened = 0;
  Run(dlg, [&] {
    QWidget* main = Widget(dlg, 0);
    auto expectAbout = [&](QWidget* about) {
      ++opened;
      EXPECT_EQ(about->windowTitle(), "About Tarnwell");
      const auto labels = about->findChildren<QLabel*>();
      EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "Tarnwell"; }));
    };
    WhenModal(main, expectAbout);
    QTest::keyClick(main, Qt::Key_F1);
    // The context menu holds the item.
    QTimer::singleShot(10, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      QAction* about = nullptr;
      for (QAction* a : menu->actions()) {
        if (a->text() == "&About Tarnwell...") about = a;
      }
      ASSERT_NE(about, nullptr);
      WhenModal(main, expectAbout);
      menu->close();
      about->trigger();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), main->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(main, &event);
    // Every id whose high bits are 0x0010 opens it; the next id does not.
    for (unsigned id : {0x0010u, 0x001Fu}) {
      WhenModal(main, expectAbout);
      dlg.SendSysCommand(id, 0);
    }
    dlg.SendSysCommand(0x0020u, 0);
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
  EXPECT_EQ(opened, 4);
}

TEST_F(GuiTest, QuitEscAndTheCloseButtonAllRunQuit) {
  const std::function<void(CTarnwellDlg&)> ways[] = {
      [](CTarnwellDlg& d) { QTest::mouseClick(Widget<QPushButton>(d, IDCANCEL), Qt::LeftButton); },
      [](CTarnwellDlg& d) { QTest::keyClick(Widget(d, 0), Qt::Key_Escape); },
      [](CTarnwellDlg& d) { Widget(d, 0)->close(); },
  };
  for (const auto& way : ways) {
    g_StopRequested = 0;
    g_AbandonRequested = 0;
    CTarnwellDlg dlg(Stages());
    EXPECT_EQ(Run(dlg, [&] { way(dlg); }), IDCANCEL);
    EXPECT_EQ(g_StopRequested.load(), 1);
  }
}

TEST_F(GuiTest, EnterStartsABenchmarkOnlyWhileEnabled) {
  int gpuRuns = 0;
  int cpuRuns = 0;
  CTarnwellDlg* self = nullptr;
  CTarnwellDlg dlg({[&](BenchmarkWindow& w) {
                      ++gpuRuns;
                      EXPECT_FALSE(self->IsWindowEnabled(IDOK));
                      EXPECT_FALSE(self->IsWindowEnabled(IDC_SINGLETHREADED));
                      // Enter during the run, dispatched at the stage's drain.
                      QTest::keyClick(Widget(*self, 0), Qt::Key_Return);
                      DrainPendingMessages(w);
                    },
                    [&](int32_t, BenchmarkWindow&) { ++cpuRuns; },
                    WindowClock});
  self = &dlg;
  Run(dlg, [&] {
    QTest::keyClick(Widget(dlg, 0), Qt::Key_Return);
    EXPECT_EQ(gpuRuns, 1);
    EXPECT_EQ(cpuRuns, 1);
    EXPECT_TRUE(dlg.IsWindowEnabled(IDOK));
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

TEST(MinimizedIcon, PositionArithmetic) {
  struct Case {
    int width, height, cx, cy, x, y;
  };
  for (const Case& c : {Case{0, 0, 32, 32, -15, -15}, Case{41, 41, 32, 32, 5, 5}, Case{100, 20, 48, 48, 26, -13}}) {
    const IconPosition p = MinimizedIconPosition(c.width, c.height, c.cx, c.cy);
    EXPECT_EQ(p.x, c.x) << c.width;
    EXPECT_EQ(p.y, c.y) << c.height;
  }
}

TEST_F(GuiTest, WholeBenchmarkWithSmallCountsShowsBothScores) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  g_GpuRunSeams = {2, 1, 1, SteppingClock};
  g_CpuRunSeams = {3, 1, 10};
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    Widget<QCheckBox>(dlg, IDC_SINGLETHREADED)->setChecked(true);
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    EXPECT_EQ(Text(dlg, IDC_GPU_SCORE), "S625000");
    const std::string cpu = Text(dlg, IDC_CPU_SCORE);
    EXPECT_TRUE(cpu.size() > 1 && cpu[0] == 'S' && cpu.find_first_not_of("0123456789", 1) == std::string::npos)
        << cpu;
    EXPECT_EQ(Text(dlg, IDC_STATUS), "");
    auto* bar = Widget<QProgressBar>(dlg, IDC_PROGRESS);
    EXPECT_EQ(bar->value(), 50);
    EXPECT_TRUE(bar->isTextVisible());
    EXPECT_EQ(bar->text(), "Done") << "the run is over, and the bar says so";
    EXPECT_TRUE(dlg.IsWindowEnabled(IDOK));
    EXPECT_TRUE(dlg.IsWindowEnabled(IDC_SINGLETHREADED));
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

TEST_F(GuiTest, NoTextIsWiderThanItsControl) {
  driver.adapters = {{u"llvmpipe (LLVM 15.0.6, 256 bits)"}};
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    QWidget* main = Widget(dlg, 0);
    int checked = 0;
    for (QWidget* w : main->findChildren<QWidget*>()) {
      if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
        EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
        ++checked;
      } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
        ++checked;
      } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        EXPECT_LE(QFontMetrics(group->font()).horizontalAdvance(group->title()) + 16, group->width());
        ++checked;
      }
    }
    EXPECT_EQ(checked, 12);  // seven statics, three buttons, two groups
    // Typical values of the text boxes fit too.
    const std::pair<int, const char*> values[] = {
        {IDC_GPU_SCORE, "M999999"}, {IDC_CPU_SCORE, "M999999"}, {IDC_STATUS, "GPU: running 98%"},
        {IDC_STATUS, "GPU: no answer, 55 s"},
        {IDC_FEATURE_LEVEL, "D3D_FEATURE_LEVEL_11_0"}, {IDC_VENDOR_DEVICE, "10005 / FFFF / FFFFFFFF"}};
    for (const auto& [id, text] : values) {
      QWidget* box = Widget(dlg, id);
      EXPECT_LE(QFontMetrics(box->font()).horizontalAdvance(text) + 8, box->width()) << text;
    }
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

TEST_F(GuiTest, AWarningMarkSitsBesideTheScoreAndLeavesItsWidth) {
  driver.adapters = {{u"Scripted GPU"}};
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    QWidget* main = Widget(dlg, 0);
    for (int id : {IDC_GPU_SCORE, IDC_CPU_SCORE}) {
      auto* box = Widget<QLineEdit>(dlg, id);
      box->setText("M999999");
      const int textWidth = box->fontMetrics().horizontalAdvance(box->text());
      dlg.SetWarningMark(id, u"Other programs used 49% of the processor.");
      QLabel* mark = nullptr;
      for (auto* label : main->findChildren<QLabel*>()) {
        if (label->toolTip() == "Other programs used 49% of the processor.") mark = label;
      }
      if (mark == nullptr) {
        ADD_FAILURE() << "no mark beside box " << id;
        continue;
      }
      EXPECT_TRUE(mark->isVisible());
      EXPECT_FALSE(mark->geometry().intersects(box->geometry()));
      EXPECT_TRUE(main->rect().contains(mark->geometry()));
      EXPECT_GE(mark->width(), 8);
      // Nothing inside the box takes room from the score.
      EXPECT_TRUE(box->actions().isEmpty());
      EXPECT_LE(textWidth + 8, box->width());
      EXPECT_EQ(box->toolTip(), mark->toolTip());
      dlg.SetWarningMark(id, u"");
      EXPECT_TRUE(box->toolTip().isEmpty());
      for (auto* label : main->findChildren<QLabel*>()) EXPECT_TRUE(label->toolTip().isEmpty());
    }
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

TEST_F(GuiTest, AFixedSizeTopLevelWindowInTheProgramsOwnLayout) {
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    QWidget* main = Widget(dlg, 0);
    EXPECT_EQ(main->minimumSize(), main->maximumSize());
    EXPECT_EQ(main->windowType(), Qt::Window) << "a top-level window, with a taskbar entry of its own";
    ASSERT_NE(main->windowHandle(), nullptr);
    EXPECT_EQ(main->windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

// During a slice the launches run on a thread of their own: the window
// answers at once, and Quit hides it at once; the slice in progress stops
// issuing launches, untimed, since nobody will see it.
TEST_F(GuiTest, AnswersDuringASlowSliceAndQuitHidesAtOnce) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<bool> blocked{false};
  // Each slice is 1 untimed and 512 timed launches; slice 1 stalls in its fifth.
  const uint64_t perSlice = 1 + 64 * 8;
  const uint64_t stallAt = perSlice + 5;
  driver.onDispatch = [&] {
    if (driver.dispatches != stallAt) return;
    blocked = true;
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
  };
  g_GpuRunSeams = {50, 1, 64, SteppingClock};
  g_CpuRunSeams = {3, 1, 10};
  CTarnwellDlg dlg(Stages());
  bool answered = false;
  bool hiddenAtOnce = false;
  const int result = Run(dlg, [&] {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!blocked || answered) return;
      poll.stop();
      QTimer::singleShot(0, [&] {
        // The launch thread is held in its slice until this answer: the
        // window answers during the slice, however long it takes.
        answered = true;
        QTest::mouseClick(Widget<QPushButton>(dlg, IDCANCEL), Qt::LeftButton);
        hiddenAtOnce = !Widget(dlg, 0)->isVisible();
        std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
      });
    });
    poll.start(5);
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(hiddenAtOnce);
  ASSERT_TRUE(dlg.Session().Finished() != nullptr);
  const TimingSeries series = dlg.Session().Finished()->gpu.Basis().series.at(0);
  EXPECT_NE(series[0], 0u);
  EXPECT_EQ(series[1], 0u) << "the slice in progress is left untimed";
  EXPECT_LT(driver.dispatches, 2 * perSlice) << "and its launches stop";
  EXPECT_EQ(g_StopRequested.load(), 1);
}

// Quit while the launch thread is stuck in the driver for good, as on a
// hung device: the window goes at once, and the process ends without
// waiting for that thread, at exit or anywhere else.
TEST_F(GuiTest, QuitWithTheDeviceStuckEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto quitWhileStuck = [&] {
    platform::CDialog::SetQuitPatience(std::chrono::milliseconds(200));
    driver.adapters = {{u"Scripted GPU"}};
    driver.recordContext = false;
    std::atomic<bool> stuck{false};
    driver.onDispatch = [&] {
      if (driver.dispatches != 3) return;
      stuck = true;
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    };
    g_GpuRunSeams = {50, 1, 64, SteppingClock};
    CTarnwellDlg dlg(Stages());
    Run(dlg, [&] {
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!stuck) return;
        poll.stop();
        QTest::mouseClick(Widget<QPushButton>(dlg, IDCANCEL), Qt::LeftButton);
        if (Widget(dlg, 0)->isVisible()) std::_Exit(5);  // the window stayed
      });
      poll.start(5);
      QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    });
    std::_Exit(6);  // the dialog returned: something waited for the stuck thread
  };
  EXPECT_EXIT(quitWhileStuck(), ::testing::ExitedWithCode(0), "");
}

// Quit leaves the slice in progress; if the adapter then hangs in the
// stage's last wait, started after the window went, the process still ends
// within the patience, and no box comes up on an empty screen to hold it.
TEST_F(GuiTest, QuitThenAHangInTheLastWaitEndsTheProcessWithNoBox) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto quitThenHang = [&] {
    platform::CDialog::SetQuitPatience(std::chrono::milliseconds(200));
    driver.adapters = {{u"Scripted GPU"}};
    driver.recordContext = false;
    std::atomic<bool> inSlice{false};
    driver.onDispatch = [&] {
      if (driver.dispatches != 20) return;
      inSlice = true;
      while (g_AbandonRequested.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // The wait answers, as a hung device's does, with a failure long after
    // the patience.
    driver.onMap = [&] {
      std::this_thread::sleep_for(std::chrono::seconds(20));
      driver.removal = DXGI_ERROR_DEVICE_HUNG;
      driver.removeAtDispatch = 1;
    };
    g_GpuRunSeams = {50, 1, 64, SteppingClock};
    CTarnwellDlg dlg(Stages());
    Run(dlg, [&] {
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (OwnedDialog(Widget(dlg, 0)) != nullptr) std::_Exit(8);  // a box came up
        if (!inSlice || !Widget(dlg, 0)->isVisible()) return;
        QTest::mouseClick(Widget<QPushButton>(dlg, IDCANCEL), Qt::LeftButton);
      });
      poll.start(5);
      QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    });
    std::_Exit(6);  // the dialog returned: something waited out the hang
  };
  EXPECT_EXIT(quitThenHang(), ::testing::ExitedWithCode(0), "");
}

// A lost device whose driver takes its time to let go: the window answers
// throughout the teardown.
TEST_F(GuiTest, TheWindowAnswersWhileALostDeviceIsLetGo) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  driver.removeAtDispatch = 100;
  std::atomic<bool> lettingGo{false};
  g_GpuRunSeams = {3, 1, 64, SteppingClock};
  g_CpuRunSeams = {3, 1, 5};
  CTarnwellDlg dlg(Stages());
  std::atomic<int> answered{0};
  Run(dlg, [&] {
    // The catalogue's devices are gone by now: the next is the stage's. Its
    // driver lets go only once the window has answered, or after a minute.
    driver.onDestroy = [&](const std::string& name) {
      if (!name.starts_with("Device")) return;
      lettingGo = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (answered.load() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      lettingGo = false;
    };
    QWidget* main = Widget(dlg, 0);
    WhenModal(main, [](QWidget*) {});  // "stopped working"
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { answered += lettingGo ? 1 : 0; });
    poll.start(5);
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
  EXPECT_GT(answered.load(), 0) << "the window's thread waited on the driver";
  EXPECT_EQ(driver.Live(), 0);
}

// Closing the About box while a slice runs ends the box alone: the program
// outlives the patience, and the run goes on to its end.
TEST_F(GuiTest, ClosingTheAboutBoxDuringASliceEndsNothingElse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto aboutDuringSlice = [&] {
    platform::CDialog::SetQuitPatience(std::chrono::milliseconds(100));
    driver.adapters = {{u"Scripted GPU"}};
    driver.recordContext = false;
    std::atomic<bool> inSlice{false};
    std::atomic<bool> release{false};
    driver.onDispatch = [&] {
      if (driver.dispatches != 20) return;
      inSlice = true;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    g_GpuRunSeams = {2, 1, 64, SteppingClock};
    g_CpuRunSeams = {3, 1, 5};
    CTarnwellDlg dlg(Stages());
    Run(dlg, [&] {
      QWidget* main = Widget(dlg, 0);
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!inSlice) return;
        poll.stop();
        WhenModal(main, [](QWidget*) {});
        QTest::keyClick(main, Qt::Key_F1);  // returns once the box has closed
        // Five patiences with the slice still running, then it finishes.
        QTimer::singleShot(500, [&] { release = true; });
      });
      poll.start(5);
      QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
      // The GPU stage, on the test's clock, went on to its score.
      if (Text(dlg, IDC_GPU_SCORE) == "N/A") std::_Exit(9);
      dlg.SendCommand(IDCANCEL, platform::kClicked);
    });
    std::_Exit(7);
  };
  EXPECT_EXIT(aboutDuringSlice(), ::testing::ExitedWithCode(7), "");
}

// During a run the window's thread really runs above normal priority (a
// nice of -2, where the system lets the user raise it), and back at normal
// after; the GPU stage's launches, issued for it from a thread of their
// own, run raised with it.
TEST_F(GuiTest, TheWindowsThreadRunsAboveNormalDuringARun) {
  const auto niceOfThisThread = [] {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  };
  bool mayRaise = false;
  std::thread([&] { mayRaise = setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -2) == 0; }).join();
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  g_GpuRunSeams = {4, 1, 4, SteppingClock};
  g_CpuRunSeams = {3, 1, 5};
  std::atomic<int> timingNice{99};
  std::atomic<bool> sampled{false};
  // One launch waits until the window's thread has been looked at mid-run.
  driver.onDispatch = [&] {
    timingNice = niceOfThisThread();
    if (driver.dispatches != 10) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sampled && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  CTarnwellDlg dlg(Stages());
  std::atomic<int> during{99};
  int before = 99;
  Run(dlg, [&] {
    before = niceOfThisThread();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (driver.dispatches < 10 || sampled) return;
      during = niceOfThisThread();
      sampled = true;
    });
    poll.start(1);
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    poll.stop();
    EXPECT_EQ(niceOfThisThread(), before) << "back at normal after the run";
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
  EXPECT_EQ(during.load(), mayRaise ? before - 2 : before);
  EXPECT_EQ(timingNice.load(), during);
}

// The About box opened during a run holds the stage: the slice in progress
// ends, and no other begins until the box is closed; then the run goes on.
TEST_F(GuiTest, TheAboutBoxHoldsTheRunningStageUntilItCloses) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  g_GpuRunSeams = {8, 1, 4, SteppingClock};  // 33 dispatches a slice
  g_CpuRunSeams = {3, 1, 5};
  // The second slice waits, part done, until the box is up.
  std::atomic<bool> boxUp{false};
  driver.onDispatch = [&] {
    if (driver.dispatches != 40) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!boxUp && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  CTarnwellDlg dlg(Stages());
  uint64_t heldAt = 0;
  bool held = false;
  Run(dlg, [&] {
    QWidget* main = Widget(dlg, 0);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (driver.dispatches < 40) return;  // in the second slice
      poll.stop();
      WhenModal(main, [&](QWidget*) {
        boxUp = true;
        ASSERT_TRUE(QTest::qWaitFor([&] { return driver.dispatches % 33 == 0; }, kPatienceMs));
        heldAt = driver.dispatches;
        QTest::qWait(300);
        held = heldAt < 8 * 33 && driver.dispatches == heldAt;
      });
      QTest::keyClick(main, Qt::Key_F1);  // returns once the box has closed
    });
    poll.start(1);
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    poll.stop();
    EXPECT_TRUE(held) << "a slice began while the About box was up";
    EXPECT_EQ(driver.dispatches, 8u * 33u) << "the run went on once it closed";
    EXPECT_NE(Text(dlg, IDC_GPU_SCORE), "N/A");
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

// Enter presses the focused push button, else the default one; disabling
// the focused button leaves the focus with the dialog.
TEST_F(GuiTest, KeysByFocusedControlIdleAndRunning) {
  enum class State { kIdle, kRunning, kAfter };
  enum class Effect { kNothing, kBenchmark, kQuit, kToggle };
  struct Case {
    const char* name;
    Qt::Key key;
    int focus;  // 0: wherever the run left it
    State state;
    Effect effect;
  };
  const Case cases[] = {
      {"Enter on Benchmark", Qt::Key_Return, IDOK, State::kIdle, Effect::kBenchmark},
      {"Space on Benchmark", Qt::Key_Space, IDOK, State::kIdle, Effect::kBenchmark},
      {"Enter on Quit", Qt::Key_Return, IDCANCEL, State::kIdle, Effect::kQuit},
      {"Space on Quit", Qt::Key_Space, IDCANCEL, State::kIdle, Effect::kQuit},
      {"Enter in the adapter box", Qt::Key_Return, IDC_ADAPTER, State::kIdle, Effect::kBenchmark},
      {"Enter on the check box", Qt::Key_Return, IDC_SINGLETHREADED, State::kIdle, Effect::kBenchmark},
      {"Space on the check box", Qt::Key_Space, IDC_SINGLETHREADED, State::kIdle, Effect::kToggle},
      {"Enter where the run left focus", Qt::Key_Return, 0, State::kRunning, Effect::kNothing},
      {"Space where the run left focus", Qt::Key_Space, 0, State::kRunning, Effect::kNothing},
      {"Enter on Quit while running", Qt::Key_Return, IDCANCEL, State::kRunning, Effect::kQuit},
      {"Space on Quit while running", Qt::Key_Space, IDCANCEL, State::kRunning, Effect::kQuit},
      {"Enter in the adapter box while running", Qt::Key_Return, IDC_ADAPTER, State::kRunning, Effect::kNothing},
      {"Enter where a run left focus", Qt::Key_Return, 0, State::kAfter, Effect::kBenchmark},
      {"Space where a run left focus", Qt::Key_Space, 0, State::kAfter, Effect::kBenchmark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_StopRequested = 0;
    g_AbandonRequested = 0;
    int runs = 0;
    CTarnwellDlg* self = nullptr;
    auto press = [&] {
      if (c.focus != 0) Widget(*self, c.focus)->setFocus();
      QWidget* target = QApplication::focusWidget();
      QTest::keyClick(target != nullptr ? target : Widget(*self, 0), c.key);
    };
    CTarnwellDlg dlg({[&](BenchmarkWindow& w) {
                        if (++runs == 1 && c.state == State::kRunning) {
                          EXPECT_FALSE(Widget(*self, IDCANCEL)->hasFocus()) << "focus went to Quit";
                          EXPECT_EQ(QApplication::focusWidget(), Widget(*self, IDC_STATUS));
                          press();
                          DrainPendingMessages(w);
                        }
                      },
                      [](int32_t, BenchmarkWindow&) {}, WindowClock});
    self = &dlg;
    Run(dlg, [&] {
      const bool checkedBefore = Widget<QCheckBox>(dlg, IDC_SINGLETHREADED)->isChecked();
      int runsBefore = 0;
      if (c.state == State::kIdle) {
        press();
      } else {
        // The run starts from the keyboard, on a focused Benchmark.
        Widget(dlg, IDOK)->setFocus();
        QTest::keyClick(Widget(dlg, IDOK), Qt::Key_Space);
        ASSERT_EQ(runs, 1);
        runsBefore = 1;
        if (c.state == State::kAfter) {
          EXPECT_EQ(QApplication::focusWidget(), Widget(dlg, IDOK)) << "back on Benchmark";
          press();
        }
      }
      const bool quit = g_StopRequested.load() != 0;
      EXPECT_EQ(runs > runsBefore, c.effect == Effect::kBenchmark);
      EXPECT_EQ(quit, c.effect == Effect::kQuit);
      EXPECT_EQ(Widget<QCheckBox>(dlg, IDC_SINGLETHREADED)->isChecked() != checkedBefore,
                c.effect == Effect::kToggle);
      if (!quit) dlg.SendCommand(IDCANCEL, platform::kClicked);
    });
  }
}

TEST_F(GuiTest, ArrowKeysInTheOpenListChangeTheSelectionAsTheyMove) {
  platform::ScriptedAdapter second{u"Second GPU"};
  second.highestLevel = D3D_FEATURE_LEVEL_10_1;
  driver.adapters = {{u"First GPU"}, second, {u"Third GPU"}};
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    auto* combo = Widget<QComboBox>(dlg, IDC_ADAPTER);
    combo->setFocus();
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    QTest::mouseMove(list->viewport(), list->visualRect(combo->model()->index(2, 0)).center());
    EXPECT_EQ(g_SelectedAdapter, 0) << "hovering selects nothing";
    QTest::mouseMove(list->viewport(), list->visualRect(combo->model()->index(0, 0)).center());
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(g_SelectedAdapter, 1);
    EXPECT_EQ(Text(dlg, IDC_FEATURE_LEVEL), "D3D_FEATURE_LEVEL_10_1");
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(g_SelectedAdapter, 2);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(g_SelectedAdapter, 1);
    combo->hidePopup();
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

// Clear deletes a selection of the edit field, and nothing without one.
// (No adapters: with one, any edit puts its name back.)
TEST_F(GuiTest, ClearDeletesOnlySelectedText) {
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    QLineEdit* edit = Widget<QComboBox>(dlg, IDC_ADAPTER)->lineEdit();
    edit->setText("Second GPU");
    edit->setCursorPosition(0);
    dlg.ComboClear();
    EXPECT_EQ(edit->text().toStdString(), "Second GPU");
    edit->setSelection(0, 7);
    dlg.ComboClear();
    EXPECT_EQ(edit->text().toStdString(), "GPU");
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

// Save Results writes the run's document through a file dialog, once a run
// has finished.
TEST_F(GuiTest, SaveResultsAfterARun) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  const std::string path = ::testing::TempDir() + "saved-results-" + std::to_string(getpid()) + ".json";
  std::remove(path.c_str());
  g_GpuRunSeams = {3, 1, 1, SteppingClock};
  g_CpuRunSeams = {3, 1, 5};
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    QWidget* main = Widget(dlg, 0);
    EXPECT_FALSE(dlg.GetSystemMenu(false)->IsEnabled(IDM_SAVERESULTS)) << "nothing to save yet";
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    EXPECT_TRUE(dlg.GetSystemMenu(false)->IsEnabled(IDM_SAVERESULTS));
    bool asked = false;
    QTimer::singleShot(10, [&] {
      auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(files, nullptr);
      asked = true;
      // Typed without its extension: the filter's is added.
      AnswerSave(files, path.substr(0, path.size() - 5));
    });
    QTest::keyClick(main, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(asked);
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
  std::ifstream in(path);
  ASSERT_TRUE(in.good());
  const auto doc = nlohmann::json::parse(in);
  EXPECT_EQ(doc["schemaVersion"], 5);
  EXPECT_EQ(doc["adapter"]["name"], "Scripted GPU");
  EXPECT_EQ(doc["gpu"]["slicesMs"][2], 16);
  EXPECT_EQ(doc["gpu"]["slicesMs"][3], 0);
}

// Save from the Results window asks there; a save that fails says so in a
// box owned by that window, naming the file.
TEST_F(GuiTest, AFailedSaveIsToldInTheWindowThatAsked) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  const std::string path = ::testing::TempDir() + "no-such-folder-" + std::to_string(getpid()) + "/results.json";
  g_GpuRunSeams = {3, 1, 1, SteppingClock};
  g_CpuRunSeams = {3, 1, 5};
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    dlg.SendSysCommand(IDM_RESULTS, 0);
    auto* results = ResultsWindowOf(dlg);
    QWidget* filesOwner = nullptr;
    QWidget* boxOwner = nullptr;
    std::string said;
    QTimer::singleShot(10, [&] {
      auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(files, nullptr);
      filesOwner = files->parentWidget();
      AnswerSave(files, path, /*accept=*/false);
      QTimer::singleShot(10, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        boxOwner = box->parentWidget();
        said = box->text().toStdString();
        box->accept();
      });
      QMetaObject::invokeMethod(files, "accept");
    });
    ButtonNamed(results, "Save...")->click();
    EXPECT_EQ(filesOwner, results);
    EXPECT_EQ(boxOwner, results) << "the box belongs to the window where Save was pressed";
    EXPECT_TRUE(said.starts_with("Could not save the results: could not write ")) << said;
    EXPECT_NE(said.find("no-such-folder-" + std::to_string(getpid()) + "/results.json: "), std::string::npos) << said;
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

// While the About box is up the dialog takes no input, but a request to
// close it is kept: it runs Quit once the box has closed.
TEST_F(GuiTest, CloseRequestWhileTheAboutBoxIsUpIsKept) {
  int runs = 0;
  CTarnwellDlg dlg({[&](BenchmarkWindow&) { ++runs; }, [](int32_t, BenchmarkWindow&) {}, WindowClock});
  const int result = Run(dlg, [&] {
    QWidget* main = Widget(dlg, 0);
    bool stillOpen = false;
    WhenModal(main, [&](QWidget*) {
      QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
      QTest::keyClick(main, Qt::Key_Return);
      main->close();  // as the window manager's close button
      stillOpen = main->isVisible() && g_StopRequested.load() == 0;
    });
    QTest::keyClick(main, Qt::Key_F1);
    EXPECT_TRUE(stillOpen) << "closed under the About box";
    EXPECT_EQ(runs, 0) << "the dialog took input under the About box";
    // The kept request arrives as a message of its own.
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(g_StopRequested.load(), 1);
}

// The GPU clock of the Results tests: 20 ms slices, slice 7 takes 100 and
// the clip rejects it; a stop can be asked for after slice `g_stopAfter`.
int g_readings = 0;
int g_stopAfter = -1;
int32_t ResultsClock() {
  const int slice = g_readings / 2;
  const bool end = ++g_readings % 2 == 0;
  if (end && slice == g_stopAfter) g_StopRequested = 1;
  if (end) now += slice == 7 ? 100 : 20;
  return now;
}

// The points of the series named `name` in the Results window's chart
// `chart` (0: GPU, 1: CPU), from every series of that name.
std::vector<QPointF> Points(QWidget* results, int chart, const QString& name) {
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

TEST_F(GuiTest, ResultsWindowChartsTheRunsSamples) {
  struct Case {
    const char* name;
    bool compute;
    int stopAfter;
    size_t kept;     // GPU points the clip kept
    size_t rejected; // and those it rejected
    const char* said;  // what a screen reader hears of the GPU chart's slices
  };
  const Case cases[] = {
      {"whole run, one slice rejected", true, -1, 49, 1, "Robust mean 20.0 ms per slice. 50 slices timed: 49 kept, 1 rejected."},
      {"stopped after slice 9", true, 9, 9, 1, "Robust mean 20.0 ms per slice. 10 slices timed: 9 kept, 1 rejected."},
      {"failed GPU stage", false, -1, 0, 0, "GPU score N/A. No slice timed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_StopRequested = 0;
    g_AbandonRequested = 0;
    now = 0;
    g_readings = 0;
    g_stopAfter = c.stopAfter;
    driver.adapters = {{u"Scripted GPU"}};
    driver.adapters[0].compute = c.compute;
    driver.recordContext = false;
    g_GpuRunSeams = {50, 1, 1, ResultsClock};
    g_CpuRunSeams = {3, 1, 5};
    CTarnwellDlg dlg(Stages());
    Run(dlg, [&] {
      QWidget* main = Widget(dlg, 0);
      if (!c.compute) WhenModal(main, [](QWidget*) {});  // the failed stage's message box
      QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
      dlg.SendSysCommand(IDM_RESULTS, 0);
      ASSERT_NE(ResultsWindowOf(dlg), nullptr);
      auto* results = ResultsWindowOf(dlg);
      EXPECT_TRUE(results->isVisible());
      const auto kept = Points(results, 0, "kept slices");
      const auto rejected = Points(results, 0, "rejected slices");
      EXPECT_EQ(kept.size(), c.kept);
      EXPECT_EQ(rejected.size(), c.rejected);
      for (const QPointF& p : kept) EXPECT_EQ(p.y(), 20.0) << p.x();
      for (const QPointF& p : rejected) EXPECT_EQ(p, QPointF(7, 100));
      const auto mean = Points(results, 0, "robust mean");
      if (c.compute) {
        ASSERT_EQ(mean.size(), 2u);
        EXPECT_EQ(mean[0].y(), 20.0);
      } else {
        EXPECT_TRUE(mean.empty()) << "no mean without a sample";
        const auto* headline = results->findChild<QLabel*>("headline");
        EXPECT_TRUE(headline->text().contains("No DirectCompute support!")) << headline->text().toStdString();
      }
      // Every worker's finished slices, and their mean; a stop in the GPU
      // stage ends the run before the CPU stage.
      const bool cpuRan = c.stopAfter < 0;
      const auto workers = results->findChildren<QChartView*>().at(1)->chart()->series();
      EXPECT_EQ(workers.size(), cpuRan ? 14 : 2);  // twelve workers, the mean and a kept run's slices
      // For a screen reader: a window, named, whose charts are charts named
      // by their titles and described by what they show.
      QAccessibleInterface* window = QAccessible::queryAccessibleInterface(results);
      EXPECT_EQ(window->role(), QAccessible::Window);
      EXPECT_EQ(window->text(QAccessible::Name), "Tarnwell – Results");
      std::vector<QAccessibleInterface*> tree;
      Walk(window, &tree);
      std::vector<QAccessibleInterface*> charts;
      std::copy_if(tree.begin(), tree.end(), std::back_inserter(charts),
                   [](QAccessibleInterface* a) { return a->role() == QAccessible::Chart; });
      ASSERT_EQ(charts.size(), 2u);
      EXPECT_EQ(charts[0]->childCount(), 0) << "a chart is one element";
      EXPECT_EQ(charts[0]->text(QAccessible::Name), "GPU: every slice of 80,000 dispatches");
      EXPECT_EQ(charts[1]->text(QAccessible::Name), "CPU: every slice of 8,000 kernel calls, by worker");
      const std::string gpuSaid = charts[0]->text(QAccessible::Description).toStdString();
      EXPECT_TRUE(gpuSaid.starts_with("GPU score ")) << gpuSaid;
      EXPECT_TRUE(gpuSaid.ends_with(c.said)) << gpuSaid;
      const std::string cpuSaid = charts[1]->text(QAccessible::Description).toStdString();
      if (cpuRan) {
        EXPECT_NE(cpuSaid.find("slices timed of 12 workers: "), std::string::npos) << cpuSaid;
      } else {
        EXPECT_EQ(cpuSaid, "CPU score N/A. No slice timed.");
      }
      dlg.SendCommand(IDCANCEL, platform::kClicked);
    });
  }
  g_stopAfter = -1;
}

TEST_F(GuiTest, ResultsWindowFollowsARun) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  driver.onDispatch = [] { std::this_thread::sleep_for(std::chrono::microseconds(300)); };
  g_readings = 0;
  g_GpuRunSeams = {30, 1, 2, ResultsClock};
  g_CpuRunSeams = {3, 1, 5};
  CTarnwellDlg dlg(Stages());
  std::set<size_t> seen;
  Run(dlg, [&] {
    QWidget* main = Widget(dlg, 0);
    QTest::keyClick(main, Qt::Key_R, Qt::ControlModifier);
    auto* results = ResultsWindowOf(dlg);
    QTimer sample;
    bool toldTimeLeft = false;
    QObject::connect(&sample, &QTimer::timeout, [&] {
      seen.insert(Points(results, 0, "kept slices").size() + Points(results, 0, "rejected slices").size());
      // As the console does, once the stage has timed a slice.
      toldTimeLeft |= results->findChild<QLabel*>("headline")->text().contains(" (running; GPU stage about ");
    });
    sample.start(2);
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    sample.stop();
    EXPECT_TRUE(toldTimeLeft);
    EXPECT_TRUE(results->findChild<QLabel*>("headline")->text().contains(" (finished)"));
    EXPECT_EQ(Points(results, 0, "kept slices").size() + Points(results, 0, "rejected slices").size(), 30u);
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
  // Counts between none and all were drawn while the run went on.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](size_t n) { return n > 0 && n < 30; }));
}

// Save Results writes the last run that ended: during a second run, the
// first one; before any run there is nothing to save anywhere.
TEST_F(GuiTest, SaveDuringASecondRunWritesTheFirstRun) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  const std::string path = ::testing::TempDir() + "first-run-" + std::to_string(getpid()) + ".json";
  std::remove(path.c_str());
  g_GpuRunSeams = {3, 1, 1, SteppingClock};
  g_CpuRunSeams = {3, 1, 5};
  CTarnwellDlg dlg(Stages());
  bool savedMidRun = false;
  Run(dlg, [&] {
    EXPECT_FALSE(dlg.GetSystemMenu(false)->IsEnabled(IDM_SAVERESULTS));
    dlg.SendSysCommand(IDM_RESULTS, 0);
    auto* results = ResultsWindowOf(dlg);
    QPushButton* save = ButtonNamed(results, "Save...");
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(results->findChild<QLabel*>("headline")->text().contains("No run has been made yet"));

    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    EXPECT_TRUE(save->isEnabled());

    // A longer second run, saved while it goes on.
    g_GpuRunSeams = {8, 1, 1, SteppingClock};
    driver.onDispatch = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    QTimer::singleShot(20, [&] {
      EXPECT_TRUE(dlg.Session().Running());
      QTimer::singleShot(10, [&] {
        auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(files, nullptr);
        AnswerSave(files, path);
      });
      // The Results window's Save..., which is up and active.
      EXPECT_TRUE(save->isEnabled());
      QTest::mouseClick(save, Qt::LeftButton);
      savedMidRun = true;
    });
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
  EXPECT_TRUE(savedMidRun);
  std::ifstream in(path);
  ASSERT_TRUE(in.good());
  const auto doc = nlohmann::json::parse(in);
  EXPECT_NE(doc["gpu"]["slicesMs"][2], 0) << "the first run's three slices";
  EXPECT_EQ(doc["gpu"]["slicesMs"][3], 0);
  EXPECT_FALSE(doc["stopped"].get<bool>());
  EXPECT_EQ(doc["settings"]["workers"], 12);
  EXPECT_EQ(doc["cpu"]["workers"].size(), 12u);
  EXPECT_FALSE(doc["cpu"]["score"].is_null());
  // The second run has ended since, and is now the one to save.
  ASSERT_TRUE(dlg.Session().Finished() != nullptr);
  EXPECT_NE(dlg.Session().Finished()->gpu.Basis().series.at(0)[7], 0u);
}

// Stop ends a run as the console's Ctrl-C does: the slice in progress is
// finished, the CPU stage is not begun, the score says "(stopped)", the
// window stays and the run can be kept; the next Benchmark runs whole.
TEST_F(GuiTest, StopEndsTheRunAndKeepsTheWindow) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  g_GpuRunSeams = {8, 1, 1, SteppingClock};
  g_CpuRunSeams = {3, 1, 5};
  driver.onDispatch = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  CTarnwellDlg dlg(Stages());
  bool stopped = false;
  Run(dlg, [&] {
    EXPECT_FALSE(dlg.GetSystemMenu(false)->IsEnabled(IDM_STOPRUN));
    dlg.SendSysCommand(IDM_RESULTS, 0);
    auto* results = ResultsWindowOf(dlg);
    QPushButton* stop = ButtonNamed(results, "Stop");
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(stop->isEnabled());
    // In the GPU stage's fourth slice.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (stopped || driver.dispatches < 30) return;
      ASSERT_TRUE(dlg.Session().Running());
      EXPECT_TRUE(dlg.GetSystemMenu(false)->IsEnabled(IDM_STOPRUN));
      ASSERT_TRUE(stop->isEnabled());
      EXPECT_FALSE(ButtonNamed(results, "Benchmark")->isEnabled());
      QTest::mouseClick(stop, Qt::LeftButton);
      EXPECT_FALSE(stop->isEnabled()) << "asked once";
      stopped = true;
    });
    poll.start(1);
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    poll.stop();
    ASSERT_TRUE(stopped);
    ASSERT_NE(dlg.Session().Finished(), nullptr);
    EXPECT_TRUE(dlg.Session().Finished()->stopped);
    EXPECT_TRUE(results->isVisible());
    // The stopped stage's score says so, wherever it is shown.
    const QString headline = results->findChild<QLabel*>("headline")->text();
    EXPECT_TRUE(headline.contains(QStringLiteral(") (stopped)    CPU N/A"))) << headline.toStdString();
    EXPECT_FALSE(dlg.Session().Finished()->cpu.Started()) << "a stop ends the run";
    // The score box keeps its text; the mark beside it says why to doubt it.
    const std::string mark = Widget<QLineEdit>(dlg, IDC_GPU_SCORE)->toolTip().toStdString();
    EXPECT_TRUE(mark.starts_with("The run was stopped during this stage")) << mark;
    EXPECT_EQ(Text(dlg, IDC_GPU_SCORE).find("stopped"), std::string::npos);
    EXPECT_TRUE(ButtonNamed(results, "Keep in History")->isEnabled());
    EXPECT_FALSE(dlg.GetSystemMenu(false)->IsEnabled(IDM_STOPRUN));
    EXPECT_EQ(g_StopRequested.load(), 0);

    // The Results window's own Benchmark and Quit, offered where it covers
    // the dialog, are the dialog's.
    driver.onDispatch = nullptr;
    ASSERT_TRUE(ButtonNamed(results, "Benchmark")->isEnabled());
    ButtonNamed(results, "Benchmark")->click();
    EXPECT_FALSE(dlg.Session().Finished()->stopped) << "the next run runs whole";
    EXPECT_EQ(Text(dlg, IDC_GPU_SCORE).find("N/A"), std::string::npos);
    ButtonNamed(results, "Quit")->click();
  });
}

// Choosing another adapter while the GPU stage runs shows its properties
// at once; the stage goes on with the adapter it began with.
TEST_F(GuiTest, ChoosingAnotherAdapterDuringARunLeavesTheStageOnItsAdapter) {
  driver.adapters = {{u"First GPU"}, {u"Second GPU", 0x10de, 0x2204, 7}};
  driver.recordContext = true;
  g_GpuRunSeams = {8, 1, 4, SteppingClock};
  g_CpuRunSeams = {3, 1, 5};
  driver.onDispatch = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  CTarnwellDlg dlg(Stages());
  std::string shownDuring;
  Run(dlg, [&] {
    const int secondBefore = driver.Count("CreateDevice adapter=1");
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!shownDuring.empty() || driver.dispatches < 10) return;
      auto* combo = Widget<QComboBox>(dlg, IDC_ADAPTER);
      combo->setCurrentIndex(1);
      emit combo->activated(1);
      shownDuring = Text(dlg, IDC_VENDOR_DEVICE);
    });
    poll.start(1);
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    poll.stop();
    EXPECT_EQ(shownDuring, "10DE / 2204 / 7") << "the panel follows the choice at once";
    ASSERT_NE(dlg.Session().Finished(), nullptr);
    EXPECT_EQ(dlg.Session().Finished()->AdapterName(), "First GPU");
    EXPECT_EQ(driver.Count("CreateDevice adapter=1"), secondBefore) << "the running stage changed adapter";
    EXPECT_EQ(g_SelectedAdapter, 1);
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

// An adapter that stops answering is said in the status line while it is
// silent; Stop then gives its wait up, with no box, and the CPU stage is
// not begun.
TEST_F(GuiTest, ASilentAdapterIsSaidAndStopEndsItsWait) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  g_GpuRunSeams = {8, 1, 4, SteppingClock};
  g_CpuRunSeams = {3, 1, 5};
  driver.onDispatch = [&] {
    if (driver.dispatches != 20) return;
    driver.silentMs = 7000;
    // Bounded, so that a failed test still ends.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!driver.givenUp && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    driver.silentMs = 0;
    driver.removal = DXGI_ERROR_DEVICE_HUNG;
    driver.removeAtDispatch = 1;
  };
  CTarnwellDlg dlg(Stages());
  std::string said;
  bool boxShown = false;
  Run(dlg, [&] {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (QWidget* box = OwnedDialog(Widget(dlg, 0))) {
        boxShown = true;
        box->close();
      }
      const std::string status = Text(dlg, IDC_STATUS);
      if (said.empty() && status.find("no answer") != std::string::npos) {
        said = status;
        dlg.SendSysCommand(IDM_STOPRUN, 0);
      }
    });
    poll.start(5);
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    poll.stop();
    EXPECT_EQ(said, "GPU: no answer, 5 s");
    EXPECT_TRUE(driver.givenUp.load());
    EXPECT_FALSE(boxShown);
    ASSERT_NE(dlg.Session().Finished(), nullptr);
    const RunRecord& run = *dlg.Session().Finished();
    EXPECT_TRUE(run.stopped);
    EXPECT_TRUE(run.gpu.stopSeen);
    EXPECT_TRUE(std::isnan(run.gpu.ScoreValue()));
    EXPECT_EQ(run.gpu.failures.size(), 1u);
    EXPECT_FALSE(run.cpu.Started());
    EXPECT_EQ(g_StopRequested.load(), 0);
    // Nothing is drawn for the score there is not.
    dlg.SendSysCommand(IDM_RESULTS, 0);
    EXPECT_TRUE(Points(ResultsWindowOf(dlg), 0, "robust mean").empty());
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

// The Results window's run count: Benchmark makes that many whole runs, one
// after another, as a set, and Keep keeps the set; a stop ends the run
// going on and starts no other. The dialog's own Benchmark makes one run.
TEST_F(GuiTest, TheResultsWindowRunsASet) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  g_GpuRunSeams = {4, 1, 1, SteppingClock};
  g_CpuRunSeams = {3, 1, 5};
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    const auto [results, keep, past] = OpenResults(dlg);
    auto* runs = results->findChild<QSpinBox*>();
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs->value(), 1);
    EXPECT_EQ(runs->accessibleName().toStdString(), "Runs Benchmark makes");
    runs->setValue(3);
    // Read on the window's own thread, between slices, as a user would.
    std::set<std::string> headlines;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      headlines.insert(results->findChild<QLabel*>("headline")->text().toStdString());
    });
    watch.start(1);
    driver.onDispatch = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    ButtonNamed(results, "Benchmark")->click();
    watch.stop();
    const auto& set = dlg.Session().FinishedSet();
    ASSERT_EQ(set.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(set[static_cast<size_t>(i)].repetition.has_value());
      EXPECT_EQ(set[static_cast<size_t>(i)].repetition->set, set[0].repetition->set);
      EXPECT_EQ(set[static_cast<size_t>(i)].repetition->index, i + 1);
      EXPECT_EQ(set[static_cast<size_t>(i)].repetition->of, 3);
    }
    bool saidWhich = false;
    for (const std::string& h : headlines) saidWhich = saidWhich || h.find("(run 2 of 3, running") != std::string::npos;
    EXPECT_TRUE(saidWhich) << "the headline says which run of the set is going";
    ASSERT_TRUE(keep->isEnabled());
    QTest::mouseClick(keep, Qt::LeftButton);
    EXPECT_FALSE(keep->isEnabled());
    EXPECT_EQ(keep->text().remove(QLatin1Char('&')).toStdString(), "Kept as runs 1\u20133") << "where the set went";
    std::vector<HistoryEntry> kept;
    ASSERT_TRUE(RunSession(dataHome_ + "/tarnwell/history.sqlite").List(&kept).Done());
    ASSERT_EQ(kept.size(), 3u) << "the whole set is kept";
    for (const HistoryEntry& e : kept) EXPECT_EQ(e.setId, set[0].repetition->set);

    // A stop during the second run of a set ends it, and no third starts.
    bool stopped = false;
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
      const RunRecord* shown = dlg.Session().Shown();
      if (stopped || shown == nullptr || !shown->running || !shown->repetition || shown->repetition->index != 2) return;
      QTest::mouseClick(ButtonNamed(results, "Stop"), Qt::LeftButton);
      stopped = true;
    });
    stopper.start(1);
    ButtonNamed(results, "Benchmark")->click();
    stopper.stop();
    driver.onDispatch = nullptr;
    ASSERT_TRUE(stopped);
    EXPECT_EQ(dlg.Session().FinishedSet().size(), 2u);
    EXPECT_TRUE(dlg.Session().Finished()->stopped);

    // The dialog's own Benchmark: one run, in no set.
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    EXPECT_EQ(dlg.Session().FinishedSet().size(), 1u);
    EXPECT_FALSE(dlg.Session().Finished()->repetition.has_value());
    ButtonNamed(results, "Quit")->click();
  });
}

// The views read the notes, never a control: the scripted stages write one
// thing in the boxes and note another.
TEST_F(GuiTest, ResultsWindowAndDocumentAgreeWithTheNotes) {
  driver.adapters = {{u"Scripted GPU"}};
  TimingSeries gpu{};
  for (size_t i = 0; i < 20; ++i) gpu[i] = 20;
  gpu[2] = 100;  // the clip rejects it
  std::vector<TimingSeries> cpu(2);
  for (size_t i = 0; i < 4; ++i) cpu[0][i] = cpu[1][i] = static_cast<uint32_t>(10 + i);
  BenchmarkStages stages{
      [&](BenchmarkWindow& w) {
        w.Note(StageStarted{Stage::kGpu, 0, 0});
        for (int i = 0; i < 20; ++i) w.Note(SliceTimed{Stage::kGpu, 0, i, gpu[static_cast<size_t>(i)]});
        w.SetWindowText(IDC_GPU_SCORE, u"M1");
        w.Note(ScoreMade{Stage::kGpu, GpuScore(gpu), u"M500000", BasisOf({&gpu, 1})});
        ASSERT_EQ(GpuScore(gpu), 500000.0);
      },
      [&](int32_t, BenchmarkWindow& w) {
        w.Note(StageStarted{Stage::kCpu, -1, 2});
        w.SetWindowText(IDC_CPU_SCORE, u"M2");
        w.Note(ScoreMade{Stage::kCpu, CpuScore(cpu), u"M87", BasisOf(cpu)});
      }};
  stages.clock = WindowClock;
  CTarnwellDlg dlg(stages);
  Run(dlg, [&] {
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    dlg.SendSysCommand(IDM_RESULTS, 0);
    auto* results = ResultsWindowOf(dlg);
    const QString headline = results->findChild<QLabel*>("headline")->text();
    EXPECT_TRUE(headline.contains("GPU M500000")) << headline.toStdString();
    EXPECT_TRUE(headline.contains("CPU M87")) << headline.toStdString();
    EXPECT_TRUE(headline.contains("Scripted GPU, 2 workers")) << headline.toStdString();
    const auto kept = Points(results, 0, "kept slices");
    const auto rejected = Points(results, 0, "rejected slices");
    ASSERT_EQ(kept.size(), 19u);
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0], QPointF(2, 100));
    const auto mean = Points(results, 0, "robust mean");
    ASSERT_EQ(mean.size(), 2u);
    EXPECT_EQ(mean[0].y(), RobustMean(gpu));
    EXPECT_EQ(Points(results, 1, "workers").size(), 4u);
    EXPECT_EQ(Points(results, 1, "robust mean").at(0).y(), MeanOfRobustMeans(cpu));
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
  ASSERT_TRUE(dlg.Session().Finished() != nullptr);
  const auto doc = ResultsDocument(*dlg.Session().Finished());
  EXPECT_EQ(doc["gpu"]["score"].get<double>(), GpuScore(gpu));
  EXPECT_EQ(doc["gpu"]["slicesMs"].get<std::vector<uint32_t>>(), std::vector<uint32_t>(gpu.begin(), gpu.end()));
  EXPECT_FALSE(doc["gpu"]["kept"][2].get<bool>());
  EXPECT_EQ(doc["gpu"]["robustMeanMs"].get<double>(), RobustMean(gpu));
  EXPECT_EQ(doc["cpu"]["score"].get<double>(), CpuScore(cpu));
  EXPECT_EQ(doc["cpu"]["robustMeanMs"].get<double>(), MeanOfRobustMeans(cpu));
  EXPECT_EQ(doc["cpu"]["workers"].size(), 2u);
  EXPECT_EQ(doc["settings"]["workers"], 2);
  EXPECT_EQ(doc["adapter"]["name"], "Scripted GPU");
}

// Resident memory in bytes, from /proc.
long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

ResultsChartData LiveData(int slicesDone) {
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

// A chart given data slice by slice looks as one drawn once from the last
// data: one axis a direction, nothing left from earlier updates; and its
// memory stays put however often it is updated.
TEST_F(GuiTest, ResultsChartsUpdateInPlace) {
  CTarnwellDlg owner({[](BenchmarkWindow&) {}, [](int32_t, BenchmarkWindow&) {}, WindowClock});
  Run(owner, [&] {
    ResultsWindow live(owner, {});
    ResultsWindow once(owner, {});
    live.Show();
    once.Show();
    auto* liveWidget = static_cast<QWidget*>(live.NativeWindow());
    auto* onceWidget = static_cast<QWidget*>(once.NativeWindow());
    onceWidget->resize(liveWidget->size());
    for (int done = 0; done <= 30; ++done) {
      live.Update(LiveData(done));
      QApplication::processEvents();
    }
    once.Update(LiveData(30));
    QApplication::processEvents();
    const auto liveViews = liveWidget->findChildren<QChartView*>();
    const auto onceViews = onceWidget->findChildren<QChartView*>();
    ASSERT_EQ(liveViews.size(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(liveViews[i]->chart()->axes(Qt::Horizontal).size(), 1);
      EXPECT_EQ(liveViews[i]->chart()->axes(Qt::Vertical).size(), 1);
      const QImage a = liveViews[i]->grab().toImage();
      const QImage b = onceViews[i]->grab().toImage();
      EXPECT_EQ(a, b) << "chart " << i;
      if (a != b) {
        a.save(QString::fromStdString(::testing::TempDir() + "chart-live-" + std::to_string(i) + ".png"));
        b.save(QString::fromStdString(::testing::TempDir() + "chart-once-" + std::to_string(i) + ".png"));
      }
    }
    // A run's worth of polls more: the memory they take is given back.
    const long before = ResidentBytes();
    for (int round = 0; round < 4; ++round) {
      for (int done = 0; done <= 50; ++done) {
        live.Update(LiveData(done));
        QApplication::processEvents();
      }
    }
    const long grown = ResidentBytes() - before;
    std::printf("Results window: %ld KiB more after 204 updates\n", grown / 1024);
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer keeps freed memory aside, so only other builds tell.
    EXPECT_LT(grown, 4L << 20);
#endif
    owner.SendCommand(IDCANCEL, platform::kClicked);
  });
}

// Its title, its keys, and Quit taking it down with the dialog.
TEST_F(GuiTest, ResultsWindowKeysAndQuit) {
  CTarnwellDlg dlg({[](BenchmarkWindow&) {}, [](int32_t, BenchmarkWindow&) {}, WindowClock});
  const int result = Run(dlg, [&] {
    QWidget* main = Widget(dlg, 0);
    dlg.SendSysCommand(IDM_RESULTS, 0);
    auto* results = ResultsWindowOf(dlg);
    EXPECT_EQ(results->windowTitle().toStdString(), "Tarnwell – Results");
    results->activateWindow();
    QApplication::setActiveWindow(results);
    // F1 there opens the About box.
    bool about = false;
    WhenModal(main, [&](QWidget* box) { about = box->windowTitle().contains("About"); });
    QTest::keyClick(results, Qt::Key_F1);
    EXPECT_TRUE(about);
    QApplication::setActiveWindow(results);
    QTest::keyClick(results, Qt::Key_Escape);
    EXPECT_FALSE(results->isVisible()) << "Esc closes it";
    // Shift+F10 opens the dialog's context menu.
    dlg.SendSysCommand(IDM_RESULTS, 0);
    main->activateWindow();
    QApplication::setActiveWindow(main);
    bool menu = false;
    QTimer::singleShot(20, [&] {
      if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        menu = true;
        popup->close();
      }
    });
    QTest::keyClick(main, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(menu);
    ASSERT_TRUE(results->isVisible());
    dlg.SendCommand(IDCANCEL, platform::kClicked);
    EXPECT_FALSE(results->isVisible()) << "Quit hides every window at once";
  });
  EXPECT_EQ(result, IDCANCEL);
}

// No chart is drawn between the two clock readings of a GPU slice: what a
// slice changed is drawn at the drain that follows it.
int g_chartReadings = 0;
uint64_t g_chartDraws = 0;  // the charts' series given new points
std::vector<std::pair<uint64_t, uint64_t>> g_chartUpdates;  // at each slice's start and end
// Timer, update and paint events the Results window took inside a stretch.
std::atomic<bool> g_inStretch{false};
std::atomic<int> g_ticksInStretch{0};
int32_t ChartClock() {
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

TEST_F(GuiTest, NoChartIsDrawnInsideATimedStretch) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  // The window's clock moves a tenth of a second a launch, so the headline's
  // clock is due to move inside every slice; slice 3's stretch also lasts
  // long enough for the window's own timers to come due in it.
  driver.onDispatch = [&] {
    g_windowMs += 100;
    const bool long3 = driver.dispatches > 3 * 33 + 1 && driver.dispatches <= 4 * 33;
    std::this_thread::sleep_for(std::chrono::microseconds(long3 ? 40000 : 500));
  };
  g_chartReadings = 0;
  g_chartUpdates.clear();
  g_ticksInStretch = 0;
  g_GpuRunSeams = {10, 1, 4, ChartClock};
  g_CpuRunSeams = {3, 1, 5};
  g_chartDraws = 0;
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    dlg.SendSysCommand(IDM_RESULTS, 0);
    auto* results = ResultsWindowOf(dlg);
    for (QChartView* view : results->findChildren<QChartView*>()) {
      for (QAbstractSeries* s : view->chart()->series()) {
        if (auto* xy = qobject_cast<QXYSeries*>(s)) QObject::connect(xy, &QXYSeries::pointsReplaced, [] { ++g_chartDraws; });
      }
    }
    StretchTicks ticks(results);
    // Input during the stretch still runs: the window answers.
    QTimer poke;
    int pokes = 0;
    QObject::connect(&poke, &QTimer::timeout, [&] { ++pokes; });
    poke.start(1);
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    EXPECT_GT(pokes, 0);
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
  EXPECT_EQ(g_ticksInStretch.load(), 0) << "the Results window ticked or drew inside a timed stretch";
  ASSERT_EQ(g_chartUpdates.size(), 10u);
  for (size_t k = 0; k < g_chartUpdates.size(); ++k) {
    EXPECT_EQ(g_chartUpdates[k].first, g_chartUpdates[k].second) << "a chart drawn inside slice " << k;
    if (k > 0) {
      EXPECT_GT(g_chartUpdates[k].first, g_chartUpdates[k - 1].second) << "slice " << k - 1 << " drawn before the next";
    }
  }
}

// The kept runs are read when the Results window opens and when a run is
// kept, never at a refresh: during a run the history is not opened, so that
// even a history that can no longer be read changes nothing the window shows.
TEST_F(GuiTest, RefreshingTheResultsWindowDuringARunOpensNoHistory) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  g_GpuRunSeams = {6, 1, 1, SteppingClock};
  g_CpuRunSeams = {3, 1, 5};
  const std::string history = dataHome_ + "/tarnwell/history.sqlite";
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    const auto [results, keep, past] = OpenResults(dlg);
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(past, nullptr);
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    QTest::mouseClick(keep, Qt::LeftButton);
    // The run just kept is the one shown: offered once the next one starts.
    bool broken = false;
    driver.onDispatch = [&] {
      if (broken) return;
      broken = true;
      std::filesystem::remove(history + "-wal");
      std::filesystem::remove(history + "-shm");
      std::ofstream(history, std::ios::trunc) << "this is no database";
    };
    // Fewer slices this time: the chart shows which run it was drawn from.
    g_GpuRunSeams = {4, 1, 1, SteppingClock};
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    EXPECT_TRUE(broken);
    EXPECT_EQ(Points(results, 0, "kept slices").size() + Points(results, 0, "rejected slices").size(), 4u)
        << "the window was not drawn again after the history broke";
    ASSERT_EQ(past->count(), 2) << "the list was read again during the run";
    EXPECT_EQ(past->itemText(0), "none");
    EXPECT_TRUE(past->itemText(1).startsWith("run 1, ")) << past->itemText(1).toStdString();
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

// Keep in History, from the Results window, only when asked; a kept run is
// then drawn beside the next and compared with it, held by its id while
// other runs are kept, and never offered beside itself.
TEST_F(GuiTest, KeepRunsAndCompareByIdWhileTheListChanges) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  g_CpuRunSeams = {3, 1, 5};
  const std::string history = dataHome_ + "/tarnwell/history.sqlite";
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    const auto [results, keep, past] = OpenResults(dlg);
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(past, nullptr);
    EXPECT_FALSE(keep->isEnabled()) << "no run to keep yet";
    EXPECT_FALSE(dlg.GetSystemMenu(false)->IsEnabled(IDM_KEEPRUN));
    // Each run times its own number of slices, so a chart tells them apart.
    auto runAndKeep = [&](int slices) {
      g_GpuRunSeams = {slices, 1, 1, SteppingClock};
      QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
      ASSERT_TRUE(keep->isEnabled());
      QTest::mouseClick(keep, Qt::LeftButton);
      EXPECT_FALSE(keep->isEnabled()) << "kept once";
    };
    g_GpuRunSeams = {5, 1, 1, SteppingClock};
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    EXPECT_FALSE(std::filesystem::exists(history)) << "nothing kept unasked";
    QTest::mouseClick(keep, Qt::LeftButton);
    EXPECT_TRUE(std::filesystem::exists(history));
    ASSERT_EQ(past->count(), 1) << "the shown run is not offered beside itself";
    EXPECT_EQ(past->itemText(0), "none");

    runAndKeep(6);
    ASSERT_EQ(past->count(), 2);
    ASSERT_TRUE(past->itemText(1).startsWith("run 1, ")) << past->itemText(1).toStdString();
    past->setCurrentIndex(1);
    emit past->activated(1);
    EXPECT_EQ(Points(results, 0, "run 1").size(), 5u);

    // A third run kept while run 1 is chosen: the list grows above it.
    // While it runs, a stage not scored yet is not compared yet, and the
    // adapter not known yet is not said to be missing.
    std::set<std::string> seen;
    driver.onDispatch = [&] { seen.insert(results->findChild<QLabel*>("headline")->text().toStdString()); };
    runAndKeep(7);
    driver.onDispatch = nullptr;
    ASSERT_FALSE(seen.empty());
    bool cpuWaits = false;
    for (const std::string& text : seen) {
      EXPECT_EQ(text.find("no adapter"), std::string::npos) << text;
      EXPECT_EQ(text.find("not compared"), std::string::npos) << text;
      cpuWaits = cpuWaits || text.find("\nCPU: not run yet; compared once its score is made") != std::string::npos;
    }
    EXPECT_TRUE(cpuWaits);
    ASSERT_EQ(past->count(), 3);
    EXPECT_TRUE(past->currentText().startsWith("run 1, ")) << past->currentText().toStdString();
    EXPECT_EQ(Points(results, 0, "run 1").size(), 5u) << "still run 1's slices";
    const QString headline = results->findChild<QLabel*>("headline")->text();
    EXPECT_TRUE(headline.contains("Against run 1 (")) << headline.toStdString();
    // One run against one: compared, never judged.
    EXPECT_TRUE(headline.contains("GPU: this run M625000 vs run 1 M625000 (1 run vs 1), +0.0%, not judged: ")) << headline.toStdString();
    // A screen reader hears the headline without its clock.
    const QString heard = results->findChild<QLabel*>("headline")->accessibleName();
    EXPECT_TRUE(heard.contains("Against run 1 (")) << heard.toStdString();
    EXPECT_TRUE(heard.contains("\nFinished")) << heard.toStdString();
    EXPECT_FALSE(heard.contains("since the start")) << heard.toStdString();
    // Copy gives the comparison too.
    QTest::mouseClick(ButtonNamed(results, "Copy"), Qt::LeftButton);
    EXPECT_TRUE(QApplication::clipboard()->text().contains("\nAgainst run 1 (")) << "copied";
    EXPECT_TRUE(QApplication::clipboard()->text().contains("\nGPU: this run M625000 vs run 1 M625000 (1 run vs 1), +0.0%, "));

    // Over Time shows the kept runs' trend in a window of its own, a chart
    // a stage, a line for the one configuration; Esc closes it.
    QPushButton* overTime = ButtonNamed(results, "Over Time...");
    ASSERT_NE(overTime, nullptr);
    QTest::mouseClick(overTime, Qt::LeftButton);
    QPointer<QWidget> trend;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->windowTitle() == "Tarnwell: kept runs over time") trend = w;
    }
    ASSERT_NE(trend, nullptr);
    EXPECT_NE(trend->findChild<QLabel*>()->text().indexOf("3 kept runs"), -1);
    const auto charts = trend->findChildren<QChartView*>();
    ASSERT_EQ(charts.size(), 2);
    EXPECT_EQ(charts[0]->accessibleName(), "GPU score over time");
    // A screen reader meets a window, and hears each line's runs and range.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(trend)->role(), QAccessible::Window);
    const std::string said = charts[0]->accessibleDescription().toStdString();
    EXPECT_NE(said.find(": 3 runs, scores "), std::string::npos) << said;
    EXPECT_NE(said.find("; latest "), std::string::npos) << said;
    int lines = 0;
    for (auto* series : charts[0]->chart()->series()) {
      auto* line = qobject_cast<QLineSeries*>(series);
      if (line != nullptr && line->name().contains("Scripted GPU")) {
        ++lines;
        // A point a kept run, each with its interval's bar drawn by the
        // line, down, up and back.
        EXPECT_EQ(line->count(), 3 * 4);
      }
    }
    EXPECT_EQ(lines, 1);
    QApplication::setActiveWindow(trend);
    QTest::keyClick(trend, Qt::Key_Escape);
    EXPECT_TRUE(trend.isNull() || !trend->isVisible());
    QApplication::setActiveWindow(Widget(dlg, 0));

    // During a run Keep and Save act on the run before, and say so.
    g_GpuRunSeams = {3, 1, 1, SteppingClock};
    driver.onDispatch = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    bool looked = false;
    QTimer::singleShot(20, [&] {
      looked = true;
      EXPECT_TRUE(dlg.Session().Running());
      EXPECT_FALSE(keep->isEnabled()) << "the previous run is kept already";
      EXPECT_EQ(keep->text(), "&Keep Previous Run in History");
      EXPECT_NE(ButtonNamed(results, "Save Previous Results..."), nullptr);
      EXPECT_TRUE(past->currentText().startsWith("run 1, ")) << past->currentText().toStdString();
    });
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    EXPECT_TRUE(looked);
    EXPECT_EQ(keep->text(), "&Keep in History");
    EXPECT_TRUE(keep->isEnabled());
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

// Looking at kept runs changes nothing: the Results window reads the
// history without writing it, switching its journal or making files.
TEST_F(GuiTest, TheResultsWindowLeavesTheHistoryAsItWas) {
  namespace fs = std::filesystem;
  const std::string folder = dataHome_ + "/tarnwell";
  const std::string history = folder + "/history.sqlite";
  fs::create_directories(folder);
  {
    // A history as an older program left it: no WAL, no tables yet.
    SQLite::Database db(history, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE other (x)");
  }
  auto bytes = [&] {
    std::ifstream in(history, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  const auto timeBefore = fs::last_write_time(history);
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    dlg.SendSysCommand(IDM_RESULTS, 0);
    auto* results = ResultsWindowOf(dlg);
    EXPECT_TRUE(results->isVisible());
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(fs::last_write_time(history), timeBefore);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no file made beside it";
}

// Pictures of a run, of a kept run and of a comparison, drawn with no window
// on screen: PNG at the size asked, SVG as XML naming both charts.
TEST_F(GuiTest, PicturesOfRunsAndComparisons) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  g_GpuRunSeams = {5, 1, 1, SteppingClock};
  g_CpuRunSeams = {3, 1, 5};
  auto console = [](std::vector<std::string> args) {
    args.insert(args.begin(), "tarnwell");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = RunConsole(ParseCommandLine(static_cast<int>(argv.size()), argv.data()), out, err, DrawPicture);
    EXPECT_EQ(code, 0) << err.str();
    return code;
  };
  const std::string png = dataHome_ + "/run.png";
  console({"--run", "--keep", "--plot", png});
  EXPECT_EQ(QImage(QString::fromStdString(png)).size(), QSize(1200, 900)) << "the default size";
  console({"--run", "--keep"});
  const std::string shown = dataHome_ + "/show.png";
  console({"--show", "1", "--plot", shown, "--plot-size", "800x600"});
  EXPECT_EQ(QImage(QString::fromStdString(shown)).size(), QSize(800, 600));
  // The texts of an SVG picture, each piece as drawn, and its size.
  struct Svg {
    QStringList pieces;
    QString width, height;
    QString Text() const { return pieces.join(QString()); }
  };
  auto read = [](const std::string& path) {
    Svg svg;
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
      const auto token = xml.readNext();
      if (token == QXmlStreamReader::Characters && !xml.isWhitespace()) svg.pieces.append(xml.text().toString());
      if (token == QXmlStreamReader::StartElement && xml.name() == QStringLiteral("svg") && svg.width.isEmpty()) {
        svg.width = xml.attributes().value("width").toString();
        svg.height = xml.attributes().value("height").toString();
      }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return svg;
  };
  const std::string svg = dataHome_ + "/compare.svg";
  console({"--compare", "1", "2", "--plot", svg});
  const Svg compared = read(svg);
  // The default size, in pixels, as viewers then draw it.
  EXPECT_EQ(compared.width.toStdString(), "1200px");
  EXPECT_EQ(compared.height.toStdString(), "900px");
  const QString text = compared.Text();
  EXPECT_TRUE(text.contains("GPU: every slice of 80,000 dispatches")) << text.left(300).toStdString();
  EXPECT_TRUE(text.contains("CPU: every slice of 8,000 kernel calls, by worker"));
  EXPECT_TRUE(text.contains("Against run 1:"));
  // Both runs by name: the one drawn, and the one beside it in the legends.
  EXPECT_TRUE(text.contains("run 2, ")) << text.toStdString();
  EXPECT_EQ(compared.pieces.count("run 1"), 2) << "a legend entry a chart";
  EXPECT_EQ(compared.pieces.count("kept slices"), 1);
  EXPECT_FALSE(text.contains("kept run"));
  // Twelve workers against one, multi- against single-threaded: neither
  // stage is compared, so nothing is drawn beside.
  console({"--run", "--keep", "--single-threaded"});
  console({"--compare", "1", "3", "--plot", svg});
  EXPECT_EQ(read(svg).pieces.count("run 1"), 0);
}

// The picture the console draws of a run is the Results window's own.
TEST_F(GuiTest, APictureOfARunIsWhatTheWindowShows) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  g_GpuRunSeams = {5, 1, 1, SteppingClock};
  g_CpuRunSeams = {3, 1, 5};
  const std::string fromWindow = dataHome_ + "/window.png";
  const std::string drawn = dataHome_ + "/drawn.png";
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    dlg.SendSysCommand(IDM_RESULTS, 0);
    auto* results = ResultsWindowOf(dlg);
    ASSERT_TRUE(results->findChild<QLabel*>("headline")->text().contains("0:00 since the start"));
    // Save Picture..., as a user saves one: at the window's own size.
    bool asked = false;
    QTimer::singleShot(10, [&] {
      auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(files, nullptr);
      asked = true;
      AnswerSave(files, fromWindow);
    });
    QTest::mouseClick(ButtonNamed(results, "Save Picture..."), Qt::LeftButton);
    ASSERT_TRUE(asked);
    const QImage saved(QString::fromStdString(fromWindow));
    ASSERT_FALSE(saved.isNull());
    std::string bytes, why;
    std::vector<int64_t> listed;
    ASSERT_TRUE(ResultsWindow::PictureOf(ChartDataOf(dlg.Session(), 0, &listed), platform::PictureFormat::kPng,
                                                   saved.width(), saved.height(), &bytes, &why))
        << why;
    ASSERT_TRUE(platform::WriteFileWhole(drawn, bytes, &why)) << why;
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
  const QImage a(QString::fromStdString(fromWindow));
  const QImage b(QString::fromStdString(drawn));
  ASSERT_GT(a.width(), 300);
  EXPECT_TRUE(a == b) << "the two pictures differ";
}

}  // namespace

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

TEST_F(GuiTest, AScreenReaderHearsTheStagesAndTheEnd) {
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  g_GpuRunSeams = {10, 1, 1, SteppingClock};
  g_CpuRunSeams = {4, 1, 5};
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    OpenResults(dlg);
    Listener listener;
    QTest::mouseClick(Widget<QPushButton>(dlg, IDOK), Qt::LeftButton);
    ASSERT_EQ(listener.said.size(), 3u);
    EXPECT_EQ(listener.said[0], "GPU stage started");
    EXPECT_EQ(listener.said[1], "CPU stage started");
    EXPECT_TRUE(listener.said[2].starts_with("Run finished: GPU score M625000, CPU score M")) << listener.said[2];
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

// Twelve workers finish their slices one by one: the CPU chart's
// description changes once all have finished a slice, not at each.
TEST(ChartDescriptions, ChangeOnceASliceOfAllWorkers) {
  RunSession session("/nonexistent/history.sqlite", SteppingClock);
  session.Begin({});
  session.Take(StageStarted{Stage::kCpu, -1, 12});
  std::vector<int64_t> listed;
  const std::vector<std::string> against;
  std::vector<std::string> told{platform::Narrow(ChartDataOf(session, 0, &listed, &against).cpuDescription)};
  for (int slice = 0; slice < 4; ++slice) {
    for (int worker = 0; worker < 12; ++worker) {
      session.Take(SliceTimed{Stage::kCpu, worker, slice, static_cast<uint32_t>(10 + (worker * 7 + slice * 3) % 5)});
      const std::string now = platform::Narrow(ChartDataOf(session, 0, &listed, &against).cpuDescription);
      if (now != told.back()) told.push_back(now);
    }
  }
  EXPECT_EQ(told.size(), 5u) << told.back();
  EXPECT_EQ(told.back(), "CPU score N/A. 48 slices timed of 12 workers so far.");
}

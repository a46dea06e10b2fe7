// The Results window on its own: its legends and axis titles at every step,
// pointing at points, and where it opens on screens of any size and scale.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QValueAxis>
#include <QtCharts/QXYSeries>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

#include "tests/support/scripted_dialog.h"
#include "platform/dialogs/calm_pace.h"
#include "platform/dialogs/dialog.h"
#include "platform/dialogs/placement.h"
#include "ui/results_window.h"
#include "ui/trend_view.h"
#include "res/dialogs.h"

namespace {

// How long a wait for an event may take before the test fails: long, as a
// loaded machine may be slow; a wait that is met returns at once.
constexpr int kPatienceMs = 60'000;

using platform::DesktopBox;
using platform::FrameMargins;

// A run: 50 GPU slices of 20 ms, slice 7 of 100 ms and rejected; `workers`
// CPU workers, worker w's slices of 5 + w ms; a kept run beside it when `past`.
ResultsChartData ARun(int workers, bool past) {
  ResultsChartData d;
  d.slices = 50;
  d.gpuTitle = u"GPU: every slice of 80,000 dispatches";
  d.cpuTitle = u"CPU: every slice of 8,000 kernel calls, by worker";
  d.headline = u"GPU M500    CPU M2000\nScripted GPU, 12 workers, multi-threaded\n0:10 since the start (finished)";
  d.gpuMs.assign(50, 20);
  d.gpuMs[7] = 100;
  d.gpuKept.assign(50, true);
  d.gpuKept[7] = false;
  d.gpuMean = 20.0;
  d.bandMean = 21.6;
  d.bandLimit = 33.9;
  d.meanLow = 19.5;
  d.meanHigh = 20.5;
  for (int w = 0; w < workers; ++w) d.cpuMs.push_back(std::vector<uint32_t>(50, 5 + static_cast<uint32_t>(w)));
  d.cpuMean = 5.5;
  if (past) {
    d.pastRuns = {u"run 1, 2026-12-15 12:44, GPU M418, CPU M14442"};
    d.pastChosen = 0;
    d.pastName = u"run 1";
    d.pastGpuMs.assign(50, 24);
    d.pastCpuMs.assign(12, std::vector<uint32_t>(50, 7));
    // Comparison lines lengthen the headline.
    d.headline += u"\nAgainst run 1 (2026-12-15 12:44):\nGPU: M500 vs M418, -16.4% (real difference, p < 0.001)"
                  u"\nCPU: M2000 vs M1500, -25.0% (real difference, p < 0.001); both runs carry warnings";
  }
  return d;
}

class ResultsWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char arg0[] = "results_window_tests";
    static char* argv[] = {arg0, nullptr};
    toolkit_ = new platform::Application(argc, argv);
  }
  static void TearDownTestSuite() { delete toolkit_; }

  // Shown off the screen at `width` x `height`, laid out.
  static QWidget* Lay(ResultsWindow& results, int width, int height) {
    auto* window = static_cast<QWidget*>(results.NativeWindow());
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->resize(width, height);
    window->show();
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    return window;
  }

  static QChartView* Chart(QWidget* window, int i) { return window->findChildren<QChartView*>().at(i); }

  // The legend's entries as shown.
  static std::vector<std::string> Legend(QChartView* view) {
    std::vector<std::string> labels;
    for (QLegendMarker* m : view->chart()->legend()->markers()) {
      if (m->isVisible()) labels.push_back(m->label().toStdString());
    }
    return labels;
  }

  static platform::Application* toolkit_;
};
platform::Application* ResultsWindowTest::toolkit_ = nullptr;

// One "workers" entry whatever the number of runs drawn, and the kept run
// ("run 1") only while one is drawn beside.
TEST_F(ResultsWindowTest, TheCpuLegendNamesWorkersOnceAtEveryStep) {
  ResultsWindow results{ResultsActions{}};
  QWidget* window = Lay(results, 820, 720);
  const std::vector<std::string> plain{"workers", "robust mean"};
  const std::vector<std::string> comparing{"workers", "robust mean", "run 1"};
  struct Step {
    const char* name;
    int workers;
    bool past;
    const std::vector<std::string>* legend;
  } steps[] = {
      {"first run", 12, false, &plain},          {"second run", 12, false, &plain},
      {"single-threaded run", 1, false, &plain}, {"twelve again, comparing", 12, true, &comparing},
      {"comparing no more", 12, false, &plain},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    results.Update(ARun(step.workers, step.past));
    QApplication::processEvents();
    EXPECT_EQ(Legend(Chart(window, 1)), *step.legend);
  }
}

// However short the window, each chart keeps a readable height, so its axis
// titles fit along their axes; the headline and charts scroll instead, and
// the buttons stay in view.
TEST_F(ResultsWindowTest, AxisTitlesFitTheirAxesAtAnySize) {
  for (const QSize size : {QSize(820, 720), QSize(560, 420), QSize(480, 300)}) {
    for (const bool past : {false, true}) {
      SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + (past ? ", comparing" : ""));
      ResultsWindow results{ResultsActions{}};
      results.Update(ARun(12, false));
      results.Update(ARun(12, past));
      QWidget* window = Lay(results, size.width(), size.height());
      for (int i = 0; i < 2; ++i) {
        QChartView* view = Chart(window, i);
        const QRectF plot = view->chart()->plotArea();
        for (QAbstractAxis* axis : view->chart()->axes()) {
          const double title = QFontMetricsF(axis->titleFont()).horizontalAdvance(axis->titleText());
          const double along = axis->orientation() == Qt::Vertical ? plot.height() : plot.width();
          EXPECT_LE(title, along) << "chart " << i << ": \"" << axis->titleText().toStdString() << "\" is cut";
        }
      }
      for (QPushButton* button : window->findChildren<QPushButton*>()) {
        const QRect at(button->mapTo(window, QPoint(0, 0)), button->size());
        EXPECT_TRUE(window->rect().contains(at)) << button->text().toStdString() << " is out of view";
      }
    }
  }
}

// Pointing at a point names its series, slice and time; away from every
// point, nothing.
TEST_F(ResultsWindowTest, PointingAtAPointShowsItsSliceAndTime) {
  ResultsWindow results{ResultsActions{}};
  results.Update(ARun(12, true));
  QWidget* window = Lay(results, 820, 720);
  const auto pointAt = [&](int chart, const char* tip, QPointF value) {
    QChartView* view = Chart(window, chart);
    for (QAbstractSeries* s : view->chart()->series()) {
      auto* series = qobject_cast<QXYSeries*>(s);
      if (series == nullptr || series->property("tipName").toString() != tip) continue;
      const QPointF scene = view->chart()->mapToScene(view->chart()->mapToPosition(value, series));
      return view->mapFromScene(scene);
    }
    ADD_FAILURE() << "no series " << tip;
    return QPoint();
  };
  const auto hover = [&](int chart, QPoint at) {
    QWidget* viewport = Chart(window, chart)->viewport();
    QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    // A tooltip goes after a moment, not at once.
    static_cast<void>(QTest::qWaitFor([] { return QToolTip::isVisible() == !QToolTip::text().isEmpty(); }, kPatienceMs));
    if (!QToolTip::isVisible()) return std::string();
    return QToolTip::text().toStdString();
  };
  struct Case {
    int chart;
    const char* series;
    QPointF point;
    const char* tip;
  } cases[] = {
      {0, "kept slices", {3, 20}, "kept slices, slice 3: 20 ms"},
      {0, "rejected slices", {7, 100}, "rejected slices, slice 7: 100 ms"},
      {0, "run 1", {12, 24}, "run 1, slice 12: 24 ms"},
      {1, "worker 2", {30, 6}, "worker 2, slice 30: 6 ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(hover(c.chart, pointAt(c.chart, c.series, c.point)), c.tip);
  // The pointer rests: the toolkit asks the chart for a tooltip of its own,
  // and the point's stays.
  const QPoint resting = pointAt(0, "kept slices", {3, 20});
  EXPECT_EQ(hover(0, resting), "kept slices, slice 3: 20 ms");
  QWidget* viewport = Chart(window, 0)->viewport();
  QHelpEvent rest(QEvent::ToolTip, resting, viewport->mapToGlobal(resting));
  QApplication::sendEvent(viewport, &rest);
  // A tooltip told to go leaves 300 ms later; a user reads it for seconds.
  QTest::qWait(3000);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text().toStdString(), "kept slices, slice 3: 20 ms");
  hover(0, pointAt(0, "rejected slices", {7, 100}) + QPoint(0, 40));
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, kPatienceMs)) << "no point there";
}

// On a short screen the headline and charts scroll from the keyboard: Tab
// reaches them, and Page Down, End and Home move them.
TEST_F(ResultsWindowTest, TheContentScrollsFromTheKeyboard) {
  ResultsWindow results{ResultsActions{}};
  results.Update(ARun(12, true));
  QWidget* window = Lay(results, 820, 420);
  window->activateWindow();
  auto* scroll = window->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "short enough to scroll";
  EXPECT_TRUE(scroll->focusPolicy() & Qt::TabFocus);
  EXPECT_FALSE(scroll->accessibleName().isEmpty());
  scroll->setFocus(Qt::TabFocusReason);
  QTest::keyClick(scroll, Qt::Key_PageDown);
  EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
  QTest::keyClick(scroll, Qt::Key_End);
  EXPECT_EQ(scroll->verticalScrollBar()->value(), scroll->verticalScrollBar()->maximum());
  QTest::keyClick(scroll, Qt::Key_Home);
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
}

// A screen reader hears the headline where the focus starts, Tab reaches
// the headline itself, and the scroll bars and the kept runs' list are named.
TEST_F(ResultsWindowTest, AScreenReaderHearsTheHeadline) {
  ResultsWindow results{ResultsActions{}};
  ResultsChartData run = ARun(12, true);
  run.headlineName = u"GPU M500    CPU M2000 (finished)";
  results.Update(run);
  QWidget* window = Lay(results, 820, 420);
  window->activateWindow();
  auto* scroll = window->findChild<QScrollArea*>();
  auto* headline = window->findChild<QLabel*>("headline");
  ASSERT_NE(scroll, nullptr);
  ASSERT_NE(headline, nullptr);
  EXPECT_EQ(scroll->accessibleDescription(), "GPU M500    CPU M2000 (finished)");
  EXPECT_EQ(headline->accessibleName(), "GPU M500    CPU M2000 (finished)");
  EXPECT_FALSE(scroll->verticalScrollBar()->accessibleName().isEmpty());
  // What Tab takes next from the scrolled content.
  QWidget* next = scroll->nextInFocusChain();
  while (next != scroll && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  EXPECT_EQ(next, headline) << "Tab from the scrolled content reaches the headline";
  for (QComboBox* list : window->findChildren<QComboBox*>()) {
    EXPECT_FALSE(list->view()->accessibleName().isEmpty()) << "an open list unnamed";
  }
}

// Fields rewritten at every slice reach a screen reader at most once a
// second, the newest state following at the end of that second.
TEST(CalmPace, AFloodOfChangesPassesAsOneASecond) {
  platform::CalmPace pace;
  int64_t followAt = -1;
  EXPECT_TRUE(pace.Pass(5000, &followAt)) << "the first passes at once";
  int passed = 0;
  int scheduled = 0;
  for (int64_t t = 5065; t < 6000; t += 65) {  // 65 ms slices
    followAt = -1;
    passed += pace.Pass(t, &followAt) ? 1 : 0;
    scheduled += followAt >= 0 ? 1 : 0;
    if (followAt >= 0) {
      EXPECT_EQ(followAt, 6000);
    }
  }
  EXPECT_EQ(passed, 0);
  EXPECT_EQ(scheduled, 1) << "one follow-up for all those held";
  pace.Followed(6000);
  followAt = -1;
  EXPECT_FALSE(pace.Pass(6065, &followAt));
  EXPECT_EQ(followAt, 7000);
  pace.Followed(7000);
  // Quiet since: the next change passes at once.
  EXPECT_TRUE(pace.Pass(9000, &followAt));
}

// The trend's time axis ticks on round local times, a round step apart,
// with room either side of the runs, whatever the zone.
TEST(TrendTicks, OnRoundLocalTimes) {
  struct Case {
    const char* name;
    int64_t first, last;  // ms
    int offset;           // seconds east of UTC
    int64_t step;         // ms between ticks
  };
  constexpr int64_t kMin = 60'000, kHour = 60 * kMin, kDay = 24 * kHour;
  const int64_t noon = 1'797'000'000'000 / kDay * kDay + 12 * kHour;  // 12:00 UTC, December 2026
  const Case cases[] = {
      {"three quarters of an hour", noon + 3 * kMin + 20'000, noon + 47 * kMin + 50'000, 0, 10 * kMin},
      {"one run", noon + 17 * kMin, noon + 17 * kMin, 0, kMin},
      {"a week, UTC+05:45", noon, noon + 7 * kDay, 5 * 3600 + 45 * 60, 2 * kDay},
      {"a day, UTC-08:00", noon, noon + kDay, -8 * 3600, 6 * kHour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TimeTicks t = RoundTimeTicks(c.first, c.last, c.offset);
    EXPECT_LT(t.fromMs, c.first);
    EXPECT_GT(t.toMs, c.last);
    EXPECT_LE(t.count, 8);
    ASSERT_GE(t.count, 2);
    EXPECT_EQ((t.toMs - t.fromMs) % (t.count - 1), 0);
    EXPECT_EQ((t.toMs - t.fromMs) / (t.count - 1), c.step);
    const int64_t localFrom = t.fromMs + int64_t{c.offset} * 1000;
    EXPECT_EQ(localFrom % std::min(c.step, kDay), 0) << "the first tick is not on a round local time";
  }
}

// Beside the owner where a side has room, made smaller where it must, else
// over it; wholly on the screen and never larger than it. The screens are
// 1920 x 1080 and 1366 x 768 at scale 1, 1.5 and 2 in logical pixels, with
// the dialog's own size, centred as a window manager puts it.
TEST(Placement, BesideWhereThereIsRoomElseOverAndAlwaysOnScreen) {
  enum Side { kRight, kLeft, kBelow, kOver };
  struct Case {
    const char* name;
    DesktopBox screen;
    DesktopBox owner;
    Side side;
    bool whole;  // at the size it asks for
    bool moved;  // the owner steps aside to the left edge first
  };
  const FrameMargins frame{1, 20, 1, 5};
  const Case cases[] = {
      {"1920x1080 at 1", {0, 0, 1920, 1080}, {704, 302, 492, 377}, kRight, true, true},
      {"1920x1080 at 1, dialog right", {0, 0, 1920, 1080}, {1400, 40, 492, 377}, kLeft, true, false},
      {"1920x1080 at 1.5", {0, 0, 1280, 720}, {394, 171, 492, 377}, kRight, false, true},
      {"1920x1080 at 1.5, dialog left", {0, 0, 1280, 720}, {0, 0, 492, 377}, kRight, false, false},
      {"1920x1080 at 2", {0, 0, 960, 540}, {234, 81, 492, 377}, kRight, false, true},
      {"1366x768 at 1", {0, 0, 1366, 768}, {437, 195, 492, 377}, kRight, true, true},
      {"1366x768 at 1.5", {0, 0, 911, 512}, {209, 67, 492, 377}, kRight, false, true},
      {"1366x768 at 2", {0, 0, 683, 384}, {95, 3, 492, 377}, kOver, false, false},
      {"a second screen to the right", {1920, 0, 1920, 1200}, {1940, 20, 492, 377}, kRight, true, false},
      {"room only below", {0, 0, 1000, 1600}, {254, 0, 492, 377}, kBelow, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Placement placed = platform::PlaceBeside(c.screen, c.owner, 820, 720, 360, 300, frame);
    const DesktopBox at = placed.box;
    EXPECT_EQ(placed.ownerX.has_value(), c.moved);
    DesktopBox owner = c.owner;
    if (placed.ownerX) {
      EXPECT_EQ(*placed.ownerX, c.screen.x);
      owner.x = *placed.ownerX;
    }
    const int outerRight = at.x + at.width + frame.left + frame.right;
    const int outerBottom = at.y + at.height + frame.top + frame.bottom;
    EXPECT_GE(at.x, c.screen.x);
    EXPECT_GE(at.y, c.screen.y);
    EXPECT_LE(outerRight, c.screen.x + c.screen.width);
    EXPECT_LE(outerBottom, c.screen.y + c.screen.height);
    EXPECT_LE(at.width, 820);
    EXPECT_LE(at.height, 720);
    EXPECT_GT(at.width, 0);
    EXPECT_GT(at.height, 0);
    EXPECT_EQ(at.width == 820 && at.height == 720, c.whole);
    EXPECT_EQ(placed.overOwner, c.side == kOver);
    const bool overlaps = at.x < owner.x + owner.width && owner.x < outerRight &&
                          at.y < owner.y + owner.height && owner.y < outerBottom;
    switch (c.side) {
      case kRight: EXPECT_GE(at.x, owner.x + owner.width); break;
      case kLeft: EXPECT_LE(outerRight, owner.x); break;
      case kBelow: EXPECT_GE(at.y, owner.y + owner.height); break;
      case kOver: break;
    }
    if (c.side != kOver) {
      EXPECT_FALSE(overlaps);
      EXPECT_GE(at.width, 360);
      EXPECT_GE(at.height, 300);
    }
  }
}

// A window the window manager put partly off the screen comes back on it,
// moved as little as it can be, and made smaller only where it is larger.
TEST(Placement, KeepInsideMovesTheFrameOntoTheScreen) {
  const FrameMargins frame{1, 20, 1, 1};
  const DesktopBox screen{0, 0, 683, 384};
  struct Case {
    const char* name;
    DesktopBox window;  // the frame's box
    DesktopBox expected;
  };
  const Case cases[] = {
      {"title bar above the top", {95, -20, 492, 377}, {95, 0, 490, 356}},
      {"off the right", {400, 3, 492, 377}, {191, 3, 490, 356}},
      {"taller than the screen", {10, 10, 492, 500}, {10, 0, 490, 363}},
      {"already inside", {95, 3, 492, 377}, {95, 3, 490, 356}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::KeepInside(screen, c.window, frame), c.expected);
  }
}

// The same on offscreen screens of those sizes at those scales, each in a
// process of its own: the window opens wholly on the screen with every
// button in view.
TEST(ResultsWindowFit, OnScreensOfAnySizeAndScale) {
  struct Screen {
    int width;
    int height;
    const char* scale;
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const Screen s : {Screen{1920, 1080, "1"}, Screen{1920, 1080, "1.5"}, Screen{1920, 1080, "2"},
                         Screen{1366, 768, "1"}, Screen{1366, 768, "1.5"}, Screen{1366, 768, "2"}}) {
    const std::string name = std::to_string(s.width) + "x" + std::to_string(s.height) + " at " + s.scale;
    SCOPED_TRACE(name);
    const QString config = dir.filePath(QStringLiteral("screen-%1x%2.json").arg(s.width).arg(s.height));
    std::ofstream(config.toStdString()) << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": )"
                                        << s.width << R"(, "height": )" << s.height
                                        << R"(, "logicalDpi": 96, "dpr": 1}]})";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(s.scale));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=ResultsWindowFitChild.DISABLED_OnThisScreen")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string out = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  }
}

// Run by the test above, on the screen and scale it sets.
TEST(ResultsWindowFitChild, DISABLED_OnThisScreen) {
  int argc = 1;
  char arg0[] = "results_window_tests";
  char* argv[] = {arg0, nullptr};
  platform::Application toolkit(argc, argv);
  ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  std::printf("screen %dx%d logical\n", screen.width(), screen.height());
  class Owner : public platform::CDialog {
   public:
    Owner() : CDialog(kMainDialogTemplate, nullptr) {}
  } owner;
  bool looked = false;
  scripted::Run(owner, [&] {
    auto* main = static_cast<QWidget*>(owner.NativeControl(0));
    // Where a window manager would put the dialog: centred.
    main->move(screen.center() - QPoint(main->width() / 2, main->height() / 2));
    ResultsWindow results(owner, ResultsActions{});
    results.Update(ARun(12, true));
    results.Show();
    QApplication::processEvents();
    auto* window = static_cast<QWidget*>(results.NativeWindow());
    EXPECT_TRUE(screen.contains(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    QStringList offered;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
      if (!button->isVisible()) continue;
      offered << button->text();
      const QRect at(button->mapTo(window, QPoint(0, 0)), button->size());
      EXPECT_TRUE(window->rect().contains(at)) << button->text().toStdString() << " is out of view";
    }
    // The dialog's Benchmark and Quit stay in reach: uncovered, or offered here.
    for (const auto& [id, text] : {std::pair{IDOK, "&Benchmark"}, std::pair{IDCANCEL, "&Quit"}}) {
      auto* button = static_cast<QWidget*>(owner.NativeControl(id));
      const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
      if (window->frameGeometry().intersects(at)) {
        EXPECT_TRUE(offered.contains(QString::fromLatin1(text))) << text << " is covered and not offered";
      }
    }
    looked = true;
    owner.EndDialog(0);
  });
  EXPECT_TRUE(looked);
}

}  // namespace

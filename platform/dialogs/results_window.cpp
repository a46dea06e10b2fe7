#include "platform/dialogs/results_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgGenerator>
#include <QShortcut>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "platform/dialogs/dialog_window.h"
#include "platform/dialogs/picture.h"
#include "platform/dialogs/placement.h"

namespace platform {

namespace {

// Colours that read on light and dark backgrounds alike.
const QColor kKept(0x2f, 0x80, 0xc8);
const QColor kRejected(0xe0, 0x5a, 0x1e);
const QColor kMean(0x2b, 0x9a, 0x48);
const QColor kWorker(0x86, 0x8e, 0x96);
const QColor kPast(0x9b, 0x59, 0xb6);  // a kept run drawn beside this one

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

bool DarkPalette() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

QValueAxis* Axis(const QString& title) {
  auto* axis = new QValueAxis;
  axis->setTitleText(title);
  axis->setLabelFormat(QStringLiteral("%g"));
  return axis;
}

const char kWindowName[] = "tarnwell-results";

// A screen reader meets the window as a window and each chart as a chart,
// named by its title and described by what it shows.
// A chart is one element: what it shows is in its description, and the
// view's hidden scroll bars are no part of it.
class AccessibleChart : public QAccessibleWidget {
 public:
  explicit AccessibleChart(QWidget* view) : QAccessibleWidget(view, QAccessible::Chart) {}
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* AccessibleOf(const QString&, QObject* object) {
  if (auto* view = qobject_cast<QChartView*>(object)) return new AccessibleChart(view);
  if (object != nullptr && object->isWidgetType() && object->objectName() == QLatin1String(kWindowName)) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  }
  return nullptr;
}

// A chart's least height: its axis titles, legend and a readable plot.
constexpr int kChartLeast = 260;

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

// The series a pointer on a point names: "kept, slice 12: 640 ms".
const char kTipName[] = "tipName";

// Shows a point's series, slice and time while the pointer is within a few
// pixels of it, the nearest if several.
class PointTips : public QObject {
 public:
  PointTips(QChartView* view, QChart* chart) : QObject(view), view_(view), chart_(chart) {
    view->viewport()->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseMove) {
      Show(static_cast<QMouseEvent*>(event)->position().toPoint());
    } else if (event->type() == QEvent::ToolTip) {
      // The pointer rests: the chart's scene would hide the point's tip
      // for want of one of its own.
      return Show(static_cast<QHelpEvent*>(event)->pos());
    } else if (event->type() == QEvent::Leave) {
      QToolTip::hideText();
    }
    return false;
  }

 private:
  // Whether a point is near enough to name.
  bool Show(const QPoint& at) {
    constexpr double kReach = 8.0;
    double nearest = kReach * kReach;
    QString text;
    for (QAbstractSeries* s : chart_->series()) {
      auto* series = qobject_cast<QXYSeries*>(s);
      const QString name = series != nullptr ? series->property(kTipName).toString() : QString();
      if (name.isEmpty() || !series->isVisible()) continue;
      for (const QPointF& p : series->points()) {
        const QPointF d = view_->mapFromScene(chart_->mapToScene(chart_->mapToPosition(p, series))) - QPointF(at);
        const double distance = d.x() * d.x() + d.y() * d.y();
        if (distance > nearest) continue;
        nearest = distance;
        text = QStringLiteral("%1, slice %2: %3 ms").arg(name).arg(std::lround(p.x())).arg(std::lround(p.y()));
      }
    }
    if (text.isEmpty()) {
      QToolTip::hideText();
      return false;
    }
    QToolTip::showText(view_->viewport()->mapToGlobal(at), text, view_->viewport());
    return true;
  }

  QChartView* view_;
  QChart* chart_;
};

// A horizontal line across every slice at `y`; none for NaN.
QList<QPointF> Level(double y, int slices) {
  if (!std::isfinite(y)) return {};
  return {QPointF(-0.5, y), QPointF(slices - 0.5, y)};
}

// One chart: slices across, time up. Its series and axes are made once and
// given new points on each update, so nothing piles up while a run goes on.
struct Plot {
  QChartView* view = nullptr;
  QChart* chart = nullptr;
  QValueAxis* x = nullptr;
  QValueAxis* y = nullptr;

  explicit Plot(QWidget* parent) {
    chart = new QChart;
    chart->setTheme(DarkPalette() ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    chart->legend()->setAlignment(Qt::AlignBottom);
    x = Axis(QStringLiteral("slice"));
    x->setTickType(QValueAxis::TicksDynamic);
    x->setTickAnchor(0);
    x->setTickInterval(5);
    y = Axis(QStringLiteral("ms per slice"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(kChartLeast);
    view->setFocusPolicy(Qt::NoFocus);
    new PointTips(view, chart);
  }

  template <class S>
  S* Add(S* series) {
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
    return series;
  }

  void SetRanges(int slices, double top) {
    x->setRange(-0.5, slices - 0.5);
    // Nice numbers start from the tick count they left: the same data gives
    // the same axis only from the same start.
    y->setTickCount(5);
    y->setRange(0, std::max(top, 1.0) * 1.1);
    y->applyNiceNumbers();
  }
};

}  // namespace

struct ResultsWindow::Impl {
  QWidget* window = nullptr;
  QWidget* owner = nullptr;
  QLabel* headline = nullptr;
  QPushButton* save = nullptr;
  QPushButton* keep = nullptr;
  QPushButton* stop = nullptr;
  QPushButton* benchmark = nullptr;  // the owner's, shown while this window covers it
  QPushButton* quit = nullptr;
  QWidget* buttonBox = nullptr;
  QGridLayout* buttonGrid = nullptr;
  std::vector<QPushButton*> buttons;  // in the order they stand
  int buttonColumns = 0;
  QComboBox* past = nullptr;
  QScrollArea* scroll = nullptr;
  QWidget* content = nullptr;    // the headline and charts, scrolled: what a picture holds
  QScatterSeries* pastGpu = nullptr;
  QScatterSeries* pastCpu = nullptr;
  std::unique_ptr<Plot> gpu;
  std::unique_ptr<Plot> cpu;
  QAreaSeries* band = nullptr;
  QLineSeries* bandUpper = nullptr;
  QLineSeries* bandLower = nullptr;
  QAreaSeries* interval = nullptr;  // of the robust mean
  QScatterSeries* kept = nullptr;
  QScatterSeries* rejected = nullptr;
  QLineSeries* gpuMean = nullptr;
  std::vector<QLineSeries*> workers;
  QLineSeries* cpuMean = nullptr;
  WString summary;
  bool placed = false;

  void MakeGpuSeries() {
    band = Shade(QStringLiteral("±3σ band"), 40);
    bandUpper = band->upperSeries();
    bandLower = band->lowerSeries();
    interval = Shade(QStringLiteral("95% interval of the mean"), 110);
    kept = new QScatterSeries;
    kept->setName(QStringLiteral("kept slices"));
    kept->setColor(kKept);
    kept->setMarkerSize(8);
    gpu->Add(kept);
    rejected = new QScatterSeries;
    rejected->setName(QStringLiteral("rejected slices"));
    rejected->setColor(kRejected);
    rejected->setMarkerSize(10);
    rejected->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    gpu->Add(rejected);
    gpuMean = MeanLine(*gpu);
    kept->setProperty(kTipName, QStringLiteral("kept slices"));
    rejected->setProperty(kTipName, QStringLiteral("rejected slices"));
    pastGpu = PastSeries(*gpu);
  }

  // A band across the GPU chart in the mean's colour.
  QAreaSeries* Shade(const QString& name, int alpha) {
    auto* area = new QAreaSeries;
    // The area does not own its edges: they are its children.
    area->setUpperSeries(new QLineSeries(area));
    area->setLowerSeries(new QLineSeries(area));
    area->setName(name);
    QColor fill = kMean;
    fill.setAlpha(alpha);
    area->setBrush(fill);
    area->setPen(Qt::NoPen);
    return gpu->Add(area);
  }

  static void NamePast(QScatterSeries* past, const ResultsChartData& d) {
    if (past->name() == ToQ(d.pastName)) return;
    past->setName(ToQ(d.pastName));
    past->setProperty(kTipName, ToQ(d.pastName));
  }

  static QScatterSeries* PastSeries(Plot& plot) {
    auto* past = new QScatterSeries;
    past->setName(QStringLiteral("kept run"));
    past->setColor(kPast);
    past->setMarkerSize(7);
    past->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    past->setProperty(kTipName, QStringLiteral("kept run"));
    return plot.Add(past);
  }

  static QLineSeries* MeanLine(Plot& plot) {
    auto* line = new QLineSeries;
    line->setName(QStringLiteral("robust mean"));
    QPen pen(kMean);
    pen.setWidthF(2.0);
    line->setPen(pen);
    return plot.Add(line);
  }

  // Thin lines, one per worker: twelve colours would say nothing more. The
  // legend names the first for all of them.
  QLineSeries* Worker(size_t w) {
    while (workers.size() <= w) {
      auto* line = new QLineSeries;
      const size_t n = workers.size();
      line->setName(n == 0 ? QStringLiteral("workers") : QStringLiteral("worker %1").arg(n + 1));
      QColor colour = kWorker;
      colour.setAlpha(150);
      line->setPen(QPen(colour, 1.0));
      line->setPointsVisible(true);
      // Before the mean, so the mean is drawn on top.
      cpu->chart->removeSeries(cpuMean);
      cpu->Add(line);
      cpu->Add(cpuMean);
      line->setProperty(kTipName, QStringLiteral("worker %1").arg(n + 1));
      workers.push_back(line);
    }
    return workers[w];
  }

  void DrawGpu(const ResultsChartData& d) {
    gpu->chart->setTitle(ToQ(d.gpuTitle));
    double top = 1.0;
    QList<QPointF> keptPoints, rejectedPoints;
    for (size_t i = 0; i < d.gpuMs.size(); ++i) {
      if (d.gpuMs[i] == 0) continue;
      const bool isKept = i < d.gpuKept.size() && d.gpuKept[i];
      (isKept ? keptPoints : rejectedPoints).append(QPointF(static_cast<double>(i), d.gpuMs[i]));
      top = std::max(top, static_cast<double>(d.gpuMs[i]));
    }
    kept->replace(keptPoints);
    rejected->replace(rejectedPoints);
    gpuMean->replace(Level(d.gpuMean, d.slices));
    const bool hasBand = std::isfinite(d.bandMean) && std::isfinite(d.bandLimit);
    bandUpper->replace(Level(hasBand ? d.bandMean + d.bandLimit : NAN, d.slices));
    bandLower->replace(Level(hasBand ? std::max(0.0, d.bandMean - d.bandLimit) : NAN, d.slices));
    band->setVisible(hasBand);
    const bool hasInterval = std::isfinite(d.meanLow) && std::isfinite(d.meanHigh);
    interval->upperSeries()->replace(Level(hasInterval ? d.meanHigh : NAN, d.slices));
    interval->lowerSeries()->replace(Level(hasInterval ? d.meanLow : NAN, d.slices));
    interval->setVisible(hasInterval);
    if (hasBand) top = std::max(top, d.bandMean + d.bandLimit);
    QList<QPointF> pastPoints;
    for (size_t i = 0; i < d.pastGpuMs.size(); ++i) {
      if (d.pastGpuMs[i] == 0) continue;
      pastPoints.append(QPointF(static_cast<double>(i), d.pastGpuMs[i]));
      top = std::max(top, static_cast<double>(d.pastGpuMs[i]));
    }
    pastGpu->replace(pastPoints);
    NamePast(pastGpu, d);
    // A stage the runs cannot be compared in has nothing drawn beside it.
    pastGpu->setVisible(d.pastChosen >= 0 && !d.pastGpuMs.empty());
    gpu->SetRanges(d.slices, top);
  }

  void DrawCpu(const ResultsChartData& d) {
    cpu->chart->setTitle(ToQ(d.cpuTitle));
    double top = 1.0;
    for (size_t w = 0; w < std::max(d.cpuMs.size(), workers.size()); ++w) {
      QList<QPointF> points;
      if (w < d.cpuMs.size()) {
        for (size_t i = 0; i < d.cpuMs[w].size(); ++i) {
          if (d.cpuMs[w][i] == 0) continue;
          points.append(QPointF(static_cast<double>(i), d.cpuMs[w][i]));
          top = std::max(top, static_cast<double>(d.cpuMs[w][i]));
        }
      }
      QLineSeries* line = Worker(w);
      line->replace(points);
      // Workers a run does not have are left out, the legend's one kept.
      line->setVisible(w < d.cpuMs.size() || w == 0);
    }
    // A series shown again shows its legend entry again: one says "workers".
    for (size_t w = 0; w < workers.size(); ++w) {
      for (QLegendMarker* marker : cpu->chart->legend()->markers(workers[w])) marker->setVisible(w == 0);
    }
    cpuMean->replace(Level(d.cpuMean, d.slices));
    QList<QPointF> pastPoints;
    for (const auto& worker : d.pastCpuMs) {
      for (size_t i = 0; i < worker.size(); ++i) {
        if (worker[i] == 0) continue;
        pastPoints.append(QPointF(static_cast<double>(i), worker[i]));
        top = std::max(top, static_cast<double>(worker[i]));
      }
    }
    if (pastCpu == nullptr) pastCpu = PastSeries(*cpu);
    pastCpu->replace(pastPoints);
    NamePast(pastCpu, d);
    pastCpu->setVisible(d.pastChosen >= 0 && !d.pastCpuMs.empty());
    cpu->SetRanges(d.slices, top);
  }

  // Beside the owner where the screen has room, else over it, offering the
  // owner's commands; always on the screen, frame and all, at any scale.
  // Until the window manager has framed this window, its frame is taken to
  // be the owner's.
  void Place(std::optional<FrameMargins> known = std::nullopt) {
    placed = true;
    if (owner == nullptr || owner->screen() == nullptr) return;
    const QRect frame = owner->frameGeometry();
    const FrameMargins margins = known ? *known : FrameOf(owner);
    const QSize least = window->minimumSizeHint();
    const Placement at = PlaceBeside(AvailableAround(owner), {frame.x(), frame.y(), frame.width(), frame.height()},
                                     wantWidth, wantHeight, std::max(least.width(), 360),
                                     std::max(least.height(), 300), margins);
    benchmark->setVisible(at.overOwner);
    quit->setVisible(at.overOwner);
    buttonColumns = 0;
    ArrangeButtons(at.box.width);
    window->resize(at.box.width, at.box.height);
    window->move(at.box.x, at.box.y);
    placedWith = margins;
  }

  // The buttons in one row where the window is wide enough, else in two or
  // three, so that a narrow window still shows them all.
  void ArrangeButtons(int width) {
    std::vector<QPushButton*> shown;
    int widest = 0;
    for (QPushButton* b : buttons) {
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
    for (QPushButton* b : buttons) buttonGrid->removeWidget(b);
    for (int i = 0; i < n; ++i) buttonGrid->addWidget(shown[static_cast<size_t>(i)], i / columns, i % columns);
    // The narrowest arrangement is what the window may shrink to.
    const int fewest = (n + 2) / 3;
    buttonBox->setMinimumWidth(fewest * widest + (fewest - 1) * spacing);
  }

  static constexpr int wantWidth = 820;
  static constexpr int wantHeight = 720;
  FrameMargins placedWith;
};

ResultsWindow::ResultsWindow(CDialog& owner, ResultsActions actions)
    : ResultsWindow(static_cast<QWidget*>(owner.NativeControl(0)), std::move(actions)) {}

ResultsWindow::ResultsWindow(ResultsActions actions) : ResultsWindow(static_cast<QWidget*>(nullptr), std::move(actions)) {
  impl_->window->setAttribute(Qt::WA_DontShowOnScreen);
}

ResultsWindow::ResultsWindow(QWidget* ownerWidget, ResultsActions actions) : impl_(std::make_unique<Impl>()) {
  static const bool accessible = [] {
    QAccessible::installFactory(AccessibleOf);
    return true;
  }();
  (void)accessible;
  impl_->owner = ownerWidget;
  auto* window = new QWidget(impl_->owner, Qt::Window);
  window->setObjectName(QLatin1String(kWindowName));
  window->setWindowTitle(QStringLiteral("Tarnwell – Results"));
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(window);
  // The headline and the charts scroll as one where the screen is short:
  // the charts keep a readable height and the buttons stay in view.
  auto* scroll = new QScrollArea(window);
  impl_->scroll = scroll;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // Tab reaches it, and the arrows, Page Up/Down, Home and End scroll it.
  scroll->setFocusPolicy(Qt::StrongFocus);
  scroll->setAccessibleName(QStringLiteral("Results: the headline and the charts"));
  new ScrollKeys(scroll);
  impl_->content = new QWidget;
  auto* contentLayout = new QVBoxLayout(impl_->content);
  contentLayout->setContentsMargins(6, 6, 6, 6);
  impl_->headline = new QLabel(impl_->content);
  impl_->headline->setObjectName(QStringLiteral("headline"));
  impl_->headline->setTextFormat(Qt::PlainText);
  impl_->headline->setWordWrap(true);
  impl_->headline->setTextInteractionFlags(Qt::TextSelectableByMouse);
  impl_->gpu = std::make_unique<Plot>(impl_->content);
  impl_->cpu = std::make_unique<Plot>(impl_->content);
  impl_->MakeGpuSeries();
  impl_->cpuMean = Impl::MeanLine(*impl_->cpu);
  contentLayout->addWidget(impl_->headline);
  contentLayout->addWidget(impl_->gpu->view, 1);
  contentLayout->addWidget(impl_->cpu->view, 1);
  scroll->setWidget(impl_->content);
  // The kept runs' list has a line of its own, so that a run's label fits
  // beside no button.
  auto* compareRow = new QHBoxLayout;
  auto* buttons = new QHBoxLayout;
  auto* pastLabel = new QLabel(QStringLiteral("Co&mpare with:"), window);
  impl_->past = new QComboBox(window);
  impl_->past->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  impl_->past->setMinimumContentsLength(8);
  impl_->past->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  pastLabel->setBuddy(impl_->past);
  // Made in the order they stand, which is the order Tab and a screen
  // reader take them in.
  auto* stop = new QPushButton(QStringLiteral("St&op"), window);
  stop->setEnabled(false);
  stop->setToolTip(QStringLiteral("End the run after the slice in progress (Ctrl+.)"));
  impl_->stop = stop;
  auto* keep = new QPushButton(QStringLiteral("&Keep in History"), window);
  keep->setEnabled(false);
  impl_->keep = keep;
  auto* save = new QPushButton(QStringLiteral("&Save..."), window);
  save->setEnabled(false);
  impl_->save = save;
  auto* picture = new QPushButton(QStringLiteral("Save &Picture..."), window);
  auto* copy = new QPushButton(QStringLiteral("&Copy"), window);
  auto* overTime = new QPushButton(QStringLiteral("Over &Time..."), window);
  auto* benchmark = new QPushButton(QStringLiteral("&Benchmark"), window);
  benchmark->setToolTip(QStringLiteral("Start a run, as the main window's Benchmark does"));
  benchmark->setEnabled(false);
  benchmark->hide();
  impl_->benchmark = benchmark;
  auto* quit = new QPushButton(QStringLiteral("&Quit"), window);
  quit->hide();
  impl_->quit = quit;
  compareRow->addWidget(pastLabel);
  compareRow->addWidget(impl_->past, 1);
  impl_->buttonBox = new QWidget(window);
  impl_->buttonGrid = new QGridLayout(impl_->buttonBox);
  impl_->buttonGrid->setContentsMargins(0, 0, 0, 0);
  impl_->buttons = {stop, keep, save, picture, copy, overTime, benchmark, quit};
  for (QPushButton* b : impl_->buttons) b->setParent(impl_->buttonBox);
  buttons->addStretch();
  buttons->addWidget(impl_->buttonBox);
  impl_->ArrangeButtons(1 << 20);
  new OnResize(window, [impl = impl_.get()](int width) { impl->ArrangeButtons(width); });
  layout->addWidget(scroll, 1);
  layout->addLayout(compareRow);
  layout->addLayout(buttons);
  QObject::connect(save, &QPushButton::clicked, window, [f = actions.save] {
    if (f) f();
  });
  QObject::connect(keep, &QPushButton::clicked, window, [f = actions.keep] {
    if (f) f();
  });
  QObject::connect(stop, &QPushButton::clicked, window, [f = actions.stop] {
    if (f) f();
  });
  QObject::connect(benchmark, &QPushButton::clicked, window, [f = actions.benchmark] {
    if (f) f();
  });
  QObject::connect(quit, &QPushButton::clicked, window, [f = actions.quit] {
    if (f) f();
  });
  auto* stopKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+.")), window);
  QObject::connect(stopKey, &QShortcut::activated, stop, [stop] {
    if (stop->isEnabled()) stop->click();
  });
  QObject::connect(picture, &QPushButton::clicked, window, [f = actions.savePicture] {
    if (f) f();
  });
  picture->setEnabled(static_cast<bool>(actions.savePicture));
  QObject::connect(overTime, &QPushButton::clicked, window, [f = actions.overTime] {
    if (f) f();
  });
  overTime->setEnabled(static_cast<bool>(actions.overTime));
  QObject::connect(impl_->past, &QComboBox::activated, window, [f = actions.choosePast](int index) {
    if (f) f(index - 1);  // the first entry is "none"
  });
  Impl* impl = impl_.get();
  QObject::connect(copy, &QPushButton::clicked, window,
                   [impl] { QApplication::clipboard()->setText(ToQ(impl->summary)); });
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  QObject::connect(close, &QShortcut::activated, window, [window] { window->hide(); });
  // Save as from the main window's menu.
  auto* saveKey = new QShortcut(QKeySequence::Save, window);
  QObject::connect(saveKey, &QShortcut::activated, save, [save] {
    if (save->isEnabled()) save->click();
  });
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), window);
  QObject::connect(help, &QShortcut::activated, window, [f = actions.help] {
    if (f) f();
  });
  window->resize(Impl::wantWidth, Impl::wantHeight);
  impl_->window = window;
  // Placed again once the window manager says how wide its frame is.
  WatchFrame(window, [impl = impl_.get()](FrameMargins frame) {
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
  if (impl_->headline->accessibleName() != name) impl_->headline->setAccessibleName(name);
  impl_->summary = data.summary;
  impl_->save->setEnabled(data.canSave);
  impl_->save->setText(WithMnemonic(data.saveText, QLatin1Char('S')));
  impl_->stop->setEnabled(data.canStop);
  impl_->benchmark->setEnabled(data.canBenchmark);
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
  impl_->DrawGpu(data);
  impl_->DrawCpu(data);
  // Named as drawn, and described, for a screen reader; set only when
  // changed, so that it hears a change once.
  for (const auto& [view, title, description] :
       {std::tuple{impl_->gpu->view, &data.gpuTitle, &data.gpuDescription},
        std::tuple{impl_->cpu->view, &data.cpuTitle, &data.cpuDescription}}) {
    if (view->accessibleName() != ToQ(*title)) view->setAccessibleName(ToQ(*title));
    if (view->accessibleDescription() != ToQ(*description)) view->setAccessibleDescription(ToQ(*description));
  }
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
  return AskSaveFile(impl_->window, caption, name, filter);
}

void ResultsWindow::ShowError(const WString& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error"), ToQ(text), QMessageBox::Ok, impl_->window);
  box.setWindowModality(Qt::WindowModal);
  box.exec();
}

void* ResultsWindow::NativeWindow() const { return impl_->window; }

bool ResultsWindow::PictureOf(const ResultsChartData& data, PictureFormat format, int width, int height,
                              std::string* bytes, std::string* why) {
  const PictureToolkit toolkit;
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
  return WidgetPicture(content, format, size.width(), size.height(), bytes, why);
}

}  // namespace platform

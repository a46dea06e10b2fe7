#include "ui/run_charts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "platform/dialogs/toolkit_text.h"

using platform::ToQ;

namespace {

// Colours that read on light and dark backgrounds alike.
const QColor kKept(0x2f, 0x80, 0xc8);
const QColor kRejected(0xe0, 0x5a, 0x1e);
const QColor kMean(0x2b, 0x9a, 0x48);
const QColor kWorker(0x86, 0x8e, 0x96);
const QColor kPast(0x9b, 0x59, 0xb6);  // a kept run drawn beside this one

bool DarkPalette() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

QValueAxis* Axis(const QString& title) {
  auto* axis = new QValueAxis;
  axis->setTitleText(title);
  axis->setLabelFormat(QStringLiteral("%g"));
  return axis;
}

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
  return nullptr;
}

// A chart's least height: its axis titles, legend and a readable plot.
constexpr int kChartLeast = 260;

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
    // A narrow window cuts the legend's names short: the whole name shows
    // on pointing at it.
    chart->legend()->setShowToolTips(true);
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

struct RunCharts::Impl {
  std::unique_ptr<Plot> gpu;
  std::unique_ptr<Plot> cpu;
  QScatterSeries* pastGpu = nullptr;
  QScatterSeries* pastCpu = nullptr;
  QAreaSeries* band = nullptr;
  QLineSeries* bandUpper = nullptr;
  QLineSeries* bandLower = nullptr;
  QAreaSeries* interval = nullptr;  // of the robust mean
  QScatterSeries* kept = nullptr;
  QScatterSeries* rejected = nullptr;
  QLineSeries* gpuMean = nullptr;
  std::vector<QLineSeries*> workers;
  QLineSeries* cpuMean = nullptr;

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

};

RunCharts::RunCharts(QWidget* parent) : impl_(std::make_unique<Impl>()) {
  static const bool accessible = [] {
    QAccessible::installFactory(AccessibleOf);
    return true;
  }();
  (void)accessible;
  impl_->gpu = std::make_unique<Plot>(parent);
  impl_->cpu = std::make_unique<Plot>(parent);
  impl_->MakeGpuSeries();
  impl_->cpuMean = Impl::MeanLine(*impl_->cpu);
}

RunCharts::~RunCharts() = default;

QWidget* RunCharts::GpuView() const { return impl_->gpu->view; }
QWidget* RunCharts::CpuView() const { return impl_->cpu->view; }

void RunCharts::Draw(const ResultsChartData& data) {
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

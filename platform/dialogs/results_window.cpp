#include "platform/dialogs/results_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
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

#include "platform/dialogs/dialog_window.h"

namespace platform {

namespace {

// Colours that read on light and dark backgrounds alike.
const QColor kKept(0x2f, 0x80, 0xc8);
const QColor kRejected(0xe0, 0x5a, 0x1e);
const QColor kMean(0x2b, 0x9a, 0x48);
const QColor kWorker(0x86, 0x8e, 0x96);

bool DarkPalette() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

QValueAxis* Axis(const QString& title) {
  auto* axis = new QValueAxis;
  axis->setTitleText(title);
  axis->setLabelFormat(QStringLiteral("%g"));
  return axis;
}

// Slices 0 to slices - 1, labelled every fifth.
QValueAxis* SliceAxis(int slices) {
  QValueAxis* axis = Axis(QStringLiteral("slice"));
  axis->setRange(-0.5, slices - 0.5);
  axis->setTickType(QValueAxis::TicksDynamic);
  axis->setTickAnchor(0);
  axis->setTickInterval(5);
  return axis;
}

// Shows "slice N: X ms" while the pointer is on a point.
void AddTooltips(QXYSeries* series) {
  QObject::connect(series, &QXYSeries::hovered, series, [series](const QPointF& p, bool on) {
    if (!on) {
      QToolTip::hideText();
      return;
    }
    QToolTip::showText(QCursor::pos(), QStringLiteral("%1, slice %2: %3 ms")
                                           .arg(series->name())
                                           .arg(std::lround(p.x()))
                                           .arg(std::lround(p.y())));
  });
}

QLineSeries* Level(const QString& name, double y, int slices, const QColor& colour, qreal width) {
  auto* line = new QLineSeries;
  line->setName(name);
  if (std::isfinite(y)) {
    line->append(-0.5, y);
    line->append(slices - 0.5, y);
  }
  QPen pen(colour);
  pen.setWidthF(width);
  line->setPen(pen);
  return line;
}

}  // namespace

struct ResultsWindow::Impl {
  QWidget* window = nullptr;
  QLabel* headline = nullptr;
  QChartView* gpuView = nullptr;
  QChartView* cpuView = nullptr;
  QPushButton* save = nullptr;
  WString summary;

  static QChartView* MakeView(const QString& title) {
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->setTheme(DarkPalette() ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    chart->legend()->setAlignment(Qt::AlignBottom);
    auto* view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(220);
    return view;
  }

  struct Plot {
    QChart* chart;
    QValueAxis* x;
    QValueAxis* y;
  };

  // The chart emptied of its series, with fresh axes: slices across, time up.
  static Plot Cleared(QChartView* view, int slices) {
    QChart* chart = view->chart();
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
      chart->removeAxis(axis);
      delete axis;
    }
    Plot p{chart, SliceAxis(slices), Axis(QStringLiteral("ms per slice"))};
    chart->addAxis(p.x, Qt::AlignBottom);
    chart->addAxis(p.y, Qt::AlignLeft);
    return p;
  }

  static void Attach(QChart* chart, QAbstractSeries* series, QValueAxis* x, QValueAxis* y) {
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
  }

  void DrawGpu(const ResultsChartData& d) {
    const auto [chart, x, y] = Cleared(gpuView, d.slices);
    gpuView->chart()->setTitle(ToQ(d.gpuTitle));

    double top = 1.0;
    if (std::isfinite(d.bandMean) && std::isfinite(d.bandLimit)) {
      // The area does not own its edges: they are its children.
      auto* band = new QAreaSeries;
      auto* upper = new QLineSeries(band);
      auto* lower = new QLineSeries(band);
      upper->append(-0.5, d.bandMean + d.bandLimit);
      upper->append(d.slices - 0.5, d.bandMean + d.bandLimit);
      lower->append(-0.5, std::max(0.0, d.bandMean - d.bandLimit));
      lower->append(d.slices - 0.5, std::max(0.0, d.bandMean - d.bandLimit));
      band->setUpperSeries(upper);
      band->setLowerSeries(lower);
      band->setName(QStringLiteral("±3σ band"));
      QColor fill = kMean;
      fill.setAlpha(40);
      band->setBrush(fill);
      band->setPen(Qt::NoPen);
      Attach(chart, band, x, y);
      top = std::max(top, d.bandMean + d.bandLimit);
    }
    auto* kept = new QScatterSeries;
    kept->setName(QStringLiteral("kept"));
    kept->setColor(kKept);
    kept->setMarkerSize(8);
    auto* rejected = new QScatterSeries;
    rejected->setName(QStringLiteral("rejected"));
    rejected->setColor(kRejected);
    rejected->setMarkerSize(10);
    rejected->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    for (size_t i = 0; i < d.gpuMs.size(); ++i) {
      if (d.gpuMs[i] == 0) continue;
      const bool isKept = i < d.gpuKept.size() && d.gpuKept[i];
      (isKept ? kept : rejected)->append(static_cast<double>(i), d.gpuMs[i]);
      top = std::max(top, static_cast<double>(d.gpuMs[i]));
    }
    Attach(chart, kept, x, y);
    Attach(chart, rejected, x, y);
    Attach(chart, Level(QStringLiteral("robust mean"), d.gpuMean, d.slices, kMean, 2.0), x, y);
    AddTooltips(kept);
    AddTooltips(rejected);
    y->setRange(0, top * 1.1);
    y->applyNiceNumbers();
  }

  void DrawCpu(const ResultsChartData& d) {
    const auto [chart, x, y] = Cleared(cpuView, d.slices);
    cpuView->chart()->setTitle(ToQ(d.cpuTitle));
    double top = 1.0;
    // Thin lines, one per worker: twelve colours would say nothing more.
    for (size_t w = 0; w < d.cpuMs.size(); ++w) {
      auto* line = new QLineSeries;
      line->setName(w == 0 ? QStringLiteral("workers") : QStringLiteral("worker %1").arg(w + 1));
      QColor colour = kWorker;
      colour.setAlpha(150);
      line->setPen(QPen(colour, 1.0));
      line->setPointsVisible(true);
      for (size_t i = 0; i < d.cpuMs[w].size(); ++i) {
        if (d.cpuMs[w][i] == 0) continue;
        line->append(static_cast<double>(i), d.cpuMs[w][i]);
        top = std::max(top, static_cast<double>(d.cpuMs[w][i]));
      }
      Attach(chart, line, x, y);
      AddTooltips(line);
      if (w > 0) chart->legend()->markers(line).front()->setVisible(false);
    }
    Attach(chart, Level(QStringLiteral("robust mean"), d.cpuMean, d.slices, kMean, 2.0), x, y);
    y->setRange(0, top * 1.1);
    y->applyNiceNumbers();
  }
};

ResultsWindow::ResultsWindow(CDialog& owner, std::function<void()> onSave) : impl_(std::make_unique<Impl>()) {
  auto* window = new QWidget(static_cast<QWidget*>(owner.NativeControl(0)), Qt::Window);
  window->setWindowTitle(QStringLiteral("Results"));
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(window);
  impl_->headline = new QLabel(window);
  impl_->headline->setTextFormat(Qt::PlainText);
  impl_->headline->setWordWrap(true);
  impl_->headline->setTextInteractionFlags(Qt::TextSelectableByMouse);
  impl_->gpuView = Impl::MakeView(QString());
  impl_->cpuView = Impl::MakeView(QString());
  auto* buttons = new QHBoxLayout;
  auto* save = new QPushButton(QStringLiteral("Save..."), window);
  save->setEnabled(false);
  impl_->save = save;
  auto* copy = new QPushButton(QStringLiteral("Copy"), window);
  buttons->addStretch();
  buttons->addWidget(save);
  buttons->addWidget(copy);
  layout->addWidget(impl_->headline);
  layout->addWidget(impl_->gpuView, 1);
  layout->addWidget(impl_->cpuView, 1);
  layout->addLayout(buttons);
  QObject::connect(save, &QPushButton::clicked, window, [onSave = std::move(onSave)] { onSave(); });
  Impl* impl = impl_.get();
  QObject::connect(copy, &QPushButton::clicked, window,
                   [impl] { QApplication::clipboard()->setText(ToQ(impl->summary)); });
  window->resize(820, 680);
  impl_->window = window;
}

ResultsWindow::~ResultsWindow() { delete impl_->window; }

void ResultsWindow::Show() {
  impl_->window->show();
  impl_->window->raise();
  impl_->window->activateWindow();
}

bool ResultsWindow::IsVisible() const { return impl_->window->isVisible(); }

void ResultsWindow::Update(const ResultsChartData& data) {
  impl_->headline->setText(ToQ(data.headline));
  impl_->summary = data.summary;
  impl_->save->setEnabled(data.canSave);
  impl_->DrawGpu(data);
  impl_->DrawCpu(data);
  if (QLayout* layout = impl_->window->layout()) layout->activate();
}

void* ResultsWindow::NativeWindow() const { return impl_->window; }

}  // namespace platform

#include "platform/dialogs/results_window.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSvgGenerator>
#include <QShortcut>
#include <QTimer>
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
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/dialogs/dialog_window.h"

namespace platform {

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
    view->setMinimumHeight(220);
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
  QComboBox* past = nullptr;
  QWidget* buttonRow = nullptr;  // left out of pictures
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
  std::atomic<uint64_t> updates{0};

  void MakeGpuSeries() {
    band = Shade(QStringLiteral("±3σ band"), 40);
    bandUpper = band->upperSeries();
    bandLower = band->lowerSeries();
    interval = Shade(QStringLiteral("95% interval of the mean"), 110);
    kept = new QScatterSeries;
    kept->setName(QStringLiteral("kept"));
    kept->setColor(kKept);
    kept->setMarkerSize(8);
    gpu->Add(kept);
    rejected = new QScatterSeries;
    rejected->setName(QStringLiteral("rejected"));
    rejected->setColor(kRejected);
    rejected->setMarkerSize(10);
    rejected->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    gpu->Add(rejected);
    gpuMean = MeanLine(*gpu);
    AddTooltips(kept);
    AddTooltips(rejected);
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

  static QScatterSeries* PastSeries(Plot& plot) {
    auto* past = new QScatterSeries;
    past->setName(QStringLiteral("kept run"));
    past->setColor(kPast);
    past->setMarkerSize(7);
    past->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    AddTooltips(past);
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
      AddTooltips(line);
      if (n > 0) cpu->chart->legend()->markers(line).front()->setVisible(false);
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
    pastGpu->setVisible(d.pastChosen >= 0);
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
      // Workers a run does not have are left out, the legend's one included.
      line->setVisible(w < d.cpuMs.size() || w == 0);
      if (w == 0) cpu->chart->legend()->markers(line).front()->setVisible(true);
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
    pastCpu->setVisible(d.pastChosen >= 0);
    cpu->SetRanges(d.slices, top);
  }

  // Beside the owner: to its right, else its left, else below, wherever the
  // screen has room for it, made smaller down to a readable size if need be.
  void Place() {
    placed = true;
    if (owner == nullptr || owner->screen() == nullptr) return;
    const QRect screen = owner->screen()->availableGeometry();
    const QRect o = owner->frameGeometry();
    const QSize want = window->size();
    const QSize least(480, 420);
    const int gap = 8;
    struct Side {
      QPoint at;
      QSize room;
    };
    const Side sides[] = {
        {QPoint(o.right() + 1 + gap, screen.top()), QSize(screen.right() - o.right() - gap, screen.height())},
        {QPoint(screen.left(), screen.top()), QSize(o.left() - screen.left() - gap, screen.height())},
        {QPoint(screen.left(), o.bottom() + 1 + gap), QSize(screen.width(), screen.bottom() - o.bottom() - gap)},
    };
    for (const Side& side : sides) {
      if (side.room.width() < least.width() || side.room.height() < least.height()) continue;
      const QSize size = want.boundedTo(side.room - QSize(0, 32));  // the title bar
      window->resize(size);
      QPoint at = side.at;
      // Level with the owner where it fits.
      if (side.at.y() == screen.top()) at.setY(std::clamp(o.top(), screen.top(), screen.bottom() - size.height() - 32));
      if (side.at.x() == screen.left() && &side == &sides[1]) at.setX(o.left() - gap - size.width());
      window->move(at);
      return;
    }
  }
};

ResultsWindow::ResultsWindow(CDialog& owner, ResultsActions actions)
    : ResultsWindow(static_cast<QWidget*>(owner.NativeControl(0)), std::move(actions)) {}

ResultsWindow::ResultsWindow(ResultsActions actions) : ResultsWindow(static_cast<QWidget*>(nullptr), std::move(actions)) {
  impl_->window->setAttribute(Qt::WA_DontShowOnScreen);
}

ResultsWindow::ResultsWindow(QWidget* ownerWidget, ResultsActions actions) : impl_(std::make_unique<Impl>()) {
  impl_->owner = ownerWidget;
  auto* window = new QWidget(impl_->owner, Qt::Window);
  window->setWindowTitle(QStringLiteral("Tarnwell – Results"));
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(window);
  impl_->headline = new QLabel(window);
  impl_->headline->setTextFormat(Qt::PlainText);
  impl_->headline->setWordWrap(true);
  impl_->headline->setTextInteractionFlags(Qt::TextSelectableByMouse);
  impl_->gpu = std::make_unique<Plot>(window);
  impl_->cpu = std::make_unique<Plot>(window);
  impl_->MakeGpuSeries();
  impl_->cpuMean = Impl::MeanLine(*impl_->cpu);
  // The kept runs' list has a line of its own, so that a run's label fits
  // beside no button.
  impl_->buttonRow = new QWidget(window);
  auto* rows = new QVBoxLayout(impl_->buttonRow);
  rows->setContentsMargins(0, 0, 0, 0);
  auto* compareRow = new QHBoxLayout;
  auto* buttons = new QHBoxLayout;
  rows->addLayout(compareRow);
  rows->addLayout(buttons);
  auto* pastLabel = new QLabel(QStringLiteral("Compare with:"), window);
  impl_->past = new QComboBox(window);
  impl_->past->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  pastLabel->setBuddy(impl_->past);
  auto* save = new QPushButton(QStringLiteral("Save..."), window);
  save->setEnabled(false);
  impl_->save = save;
  auto* keep = new QPushButton(QStringLiteral("Keep in History"), window);
  keep->setEnabled(false);
  impl_->keep = keep;
  auto* copy = new QPushButton(QStringLiteral("Copy"), window);
  auto* picture = new QPushButton(QStringLiteral("Save Picture..."), window);
  compareRow->addWidget(pastLabel);
  compareRow->addWidget(impl_->past);
  compareRow->addStretch();
  buttons->addStretch();
  buttons->addWidget(keep);
  buttons->addWidget(save);
  buttons->addWidget(picture);
  buttons->addWidget(copy);
  layout->addWidget(impl_->headline);
  layout->addWidget(impl_->gpu->view, 1);
  layout->addWidget(impl_->cpu->view, 1);
  layout->addWidget(impl_->buttonRow);
  QObject::connect(save, &QPushButton::clicked, window, [f = actions.save] {
    if (f) f();
  });
  QObject::connect(keep, &QPushButton::clicked, window, [f = actions.keep] {
    if (f) f();
  });
  QObject::connect(picture, &QPushButton::clicked, window, [f = actions.savePicture] {
    if (f) f();
  });
  picture->setEnabled(static_cast<bool>(actions.savePicture));
  QObject::connect(impl_->past, &QComboBox::activated, window, [f = actions.choosePast](int index) {
    if (f) f(index - 1);  // the first entry is "none"
  });
  Impl* impl = impl_.get();
  QObject::connect(copy, &QPushButton::clicked, window,
                   [impl] { QApplication::clipboard()->setText(ToQ(impl->summary)); });
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  QObject::connect(close, &QShortcut::activated, window, [window] { window->hide(); });
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), window);
  QObject::connect(help, &QShortcut::activated, window, [f = actions.help] {
    if (f) f();
  });
  window->resize(820, 680);
  impl_->window = window;
}

ResultsWindow::~ResultsWindow() { delete impl_->window; }

void ResultsWindow::Show() {
  if (!impl_->placed) impl_->Place();
  impl_->window->show();
  impl_->window->raise();
  impl_->window->activateWindow();
}

bool ResultsWindow::IsVisible() const { return impl_->window->isVisible(); }

void ResultsWindow::Update(const ResultsChartData& data) {
  impl_->headline->setText(ToQ(data.headline));
  impl_->summary = data.summary;
  impl_->save->setEnabled(data.canSave);
  impl_->save->setText(ToQ(data.saveText));
  impl_->keep->setEnabled(data.canKeep);
  impl_->keep->setText(ToQ(data.keepText));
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
  impl_->updates.fetch_add(1, std::memory_order_relaxed);
}

uint64_t ResultsWindow::ChartUpdates() const { return impl_->updates.load(std::memory_order_relaxed); }

void ResultsWindow::UpdateHeadline(const WString& headline) { impl_->headline->setText(ToQ(headline)); }

void ResultsWindow::OnTick(std::function<void()> tick) {
  auto* timer = new QTimer(impl_->window);
  timer->setInterval(1000);
  QWidget* window = impl_->window;
  QObject::connect(timer, &QTimer::timeout, window, [window, tick = std::move(tick)] {
    if (window->isVisible()) tick();
  });
  timer->start();
}

void* ResultsWindow::NativeWindow() const { return impl_->window; }

bool ResultsWindow::SavePictureOf(const ResultsChartData& data, const std::string& path, int width, int height,
                                  std::string* why) {
  if (QApplication::instance() == nullptr) {
    // Pictures need no display; the toolkit stays to the process's end,
    // and its notes on the offscreen platform are no concern of the console.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
      if (type == QtFatalMsg) {
        std::fprintf(stderr, "tarnwell: %s\n", qPrintable(message));
        std::abort();
      }
    });
    static int argc = 1;
    static char name[] = "tarnwell";
    static char* argv[] = {name, nullptr};
    static Application* toolkit = new Application(argc, argv);
    (void)toolkit;
  }
  ResultsWindow window{ResultsActions{}};
  window.Update(data);
  return window.SavePicture(path, width, height, why);
}

bool ResultsWindow::SavePicture(const std::string& path, int width, int height, std::string* why) {
  QWidget* window = impl_->window;
  // A picture holds what the window shows, not what it offers to do.
  const bool withButtons = impl_->buttonRow->isVisibleTo(window);
  impl_->buttonRow->hide();
  struct PutBack {
    QWidget* row;
    bool show;
    ~PutBack() {
      if (show) row->show();
    }
  } putBack{impl_->buttonRow, withButtons};
  if (width > 0 && height > 0) window->resize(width, height);
  // Laid out at that size, as on screen, even when never shown.
  if (!window->isVisible()) {
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show();
  }
  window->layout()->activate();
  QApplication::sendPostedEvents();
  QApplication::processEvents();
  // Below the window's least size it is drawn at that size and scaled.
  const QSize size = width > 0 && height > 0 ? QSize(width, height) : window->size();
  const QString file = QString::fromStdString(path);
  if (file.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
    QSvgGenerator svg;
    svg.setFileName(file);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(window->windowTitle());
    QPainter painter;
    if (!painter.begin(&svg)) {
      *why = "it cannot be written";
      return false;
    }
    painter.scale(static_cast<double>(size.width()) / window->width(),
                  static_cast<double>(size.height()) / window->height());
    window->render(&painter);
    painter.end();
    return true;
  }
  if (!file.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
    *why = "a picture's name ends in .png or .svg";
    return false;
  }
  QPixmap picture = window->grab();
  if (picture.size() != size) picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (!picture.save(file, "PNG")) {
    *why = "it cannot be written";
    return false;
  }
  return true;
}

}  // namespace platform

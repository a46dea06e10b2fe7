/*
 * Draws kept runs' scores over time as two stacked Qt charts, and offers them as a widget, as a
 * separate window or as picture bytes. MakeTrendView builds the heading and has StageChart build
 * one chart for the GPU and one for the CPU; AlignPlots then keeps the left edges of the two plots
 * level as their layouts change. ShowTrendWindow and DrawTrendPicture both wrap MakeTrendView, so
 * screen and picture show the same content. RoundTimeTicks is pure arithmetic that picks the time
 * axis's ends and tick count. The points are expected oldest first, since headings, driver changes
 * and the latest run are read from their order.
 */
#include "ui/trend_view.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QCursor>
#include <QPen>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "platform/dialogs/placement.h"
#include "platform/dialogs/picture.h"
#include "platform/system/time_text.h"

namespace {

// Series colours, told apart also in grey.
const QColor kColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                           QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2)};

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Chart coordinates are doubles; present-day milliseconds since the epoch, about 1.7e12, are far
// below 2^53 and so are held exactly.
double Msecs(const std::string& time) {
  return static_cast<double>(QDateTime::fromString(Q(time), Qt::ISODate).toMSecsSinceEpoch());
}

// "Mesa 23.2 → 24.0" where only the version changed, else both whole.
QString DriverChange(const std::string& before, const std::string& after) {
  // Everything before the last space, or an empty string where there is no space. An empty name
  // sends the caller to the whole-text form, so the substr calls that skip the name and its space
  // run only when both texts contain that space.
  const auto name = [](const std::string& d) { return d.substr(0, d.rfind(' ') == std::string::npos ? 0 : d.rfind(' ')); };
  if (!name(before).empty() && name(before) == name(after)) {
    return QStringLiteral("%1 %2 → %3")
        .arg(Q(name(before)), Q(before.substr(name(before).size() + 1)), Q(after.substr(name(after).size() + 1)));
  }
  // The multi-argument arg() fills all places in one pass, so a percent sign and digit inside a
  // driver's text is not taken for a placeholder.
  return QStringLiteral("%1 → %2").arg(before.empty() ? QStringLiteral("no driver") : Q(before),
                                        after.empty() ? QStringLiteral("no driver") : Q(after));
}

// The legend has markers for a series only once the chart holds it, so this has to be called after
// the series is added.
void HideFromLegend(QChart* chart, QAbstractSeries* series) {
  for (QLegendMarker* m : chart->legend()->markers(series)) m->setVisible(false);
}

// `stage` indexes the score, low and high arrays of a point: 0 is the GPU, and the other value
// used is 1, the CPU. The value range is settled first because the driver markers are drawn from
// its bottom to its top. The returned view has no parent, so the caller must give it one or delete
// it.
QChartView* StageChart(const std::vector<TrendPoint>& points, int stage) {
  auto* chart = new QChart;
  chart->setTitle(stage == 0 ? QStringLiteral("GPU score over time") : QStringLiteral("CPU score over time"));
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->legend()->setShowToolTips(true);
  auto* x = new QDateTimeAxis;
  x->setFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
  // The labels are the desktop's local time: the title says which.
  const int offset = QDateTime::currentDateTime().offsetFromUtc();
  // The sign is written apart and the digits come from the absolute value, so that a negative
  // offset does not put a minus on both hours and minutes. 19800 seconds gives UTC+05:30: 19800 /
  // 3600 is 5, and the remaining 1800 / 60 is 30.
  const QString zone = QStringLiteral("UTC%1%2:%3")
                           .arg(offset < 0 ? QChar(0x2212) : QChar('+'))
                           .arg(std::abs(offset) / 3600, 2, 10, QChar('0'))
                           .arg(std::abs(offset) % 3600 / 60, 2, 10, QChar('0'));
  x->setTitleText(QStringLiteral("kept run's time (local, %1)").arg(zone));
  auto* y = new QValueAxis;
  y->setTitleText(QStringLiteral("score"));
  y->setLabelFormat(QStringLiteral("%.0f"));
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);

  // The infinities stand for "nothing seen yet": the isfinite checks below use them to detect a
  // chart without scores or without runs. Interval ends count towards the value range as well, so
  // the bars are not cut off.
  double lowest = INFINITY, highest = -INFINITY, first = INFINITY, last = -INFINITY;
  for (const TrendPoint& p : points) {
    first = std::min(first, Msecs(p.time));
    last = std::max(last, Msecs(p.time));
    for (const auto& v : {p.score[stage], p.low[stage], p.high[stage]}) {
      if (v) {
        lowest = std::min(lowest, *v);
        highest = std::max(highest, *v);
      }
    }
  }
  if (!std::isfinite(lowest)) lowest = 0.0, highest = 1.0;
  // Pads by 8% of the spread or 2% of the highest value, whichever is more. Scores from 1000 to
  // 1100 give max(8, 22) = 22, hence 978 to 1122. The 1e-9 keeps the range from being empty when
  // every value is 0.
  const double pad = std::max((highest - lowest) * 0.08, std::fabs(highest) * 0.02 + 1e-9);
  lowest = std::max(0.0, lowest - pad);
  highest += pad;
  if (!std::isfinite(first)) {
    // No run kept: the hour about now, on empty axes.
    first = last = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
  }
  // One run, or several at the same moment, would leave an axis of no width, so it gets an hour on
  // either side.
  if (!(last > first)) first -= 3600e3, last += 3600e3;

  // The order matters: a series can be attached to an axis only after both belong to the chart.
  // The chart owns the series from here on.
  auto add = [&](QAbstractSeries* s) {
    chart->addSeries(s);
    s->attachAxis(x);
    s->attachAxis(y);
  };
  // One series a configuration, in the order they first appear.
  std::vector<std::string> order;
  // The map sorts by name, so `order` is what keeps the first appearance. Both charts get the same
  // points, so a configuration has the same index, and thus the same colour, in both.
  std::map<std::string, std::vector<const TrendPoint*>> byConfiguration;
  for (const TrendPoint& p : points) {
    if (!byConfiguration.count(p.configuration)) order.push_back(p.configuration);
    byConfiguration[p.configuration].push_back(&p);
  }
  for (size_t c = 0; c < order.size(); ++c) {
    // Colours repeat after the sixth configuration: index 6 takes the first one again.
    const QColor colour = kColours[c % std::size(kColours)];
    auto* line = new QLineSeries;
    line->setName(Q(order[c]));
    line->setPen(QPen(colour, 2));
    auto* dots = new QScatterSeries;
    dots->setColor(colour);
    dots->setBorderColor(colour);
    dots->setMarkerSize(8);
    // A stopped run's score rests on few slices: drawn hollow, off the line.
    auto* stopped = new QScatterSeries;
    stopped->setName(QStringLiteral("stopped run"));
    stopped->setColor(Qt::transparent);
    stopped->setBorderColor(colour);
    stopped->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    stopped->setMarkerSize(9);
    const TrendPoint* previous = nullptr;
    // Pointing at a run says which it is, and its score.
    auto tip = [stage, runs = byConfiguration[order[c]]](const QPointF& at, bool shown) {
      if (!shown) {
        QToolTip::hideText();
        return;
      }
      // Finds the run by time alone, passing over those without a score in this stage, so the
      // dereference of the score below always has a value.
      const TrendPoint* nearest = nullptr;
      for (const TrendPoint* p : runs) {
        if (p->score[stage] && (nearest == nullptr || std::fabs(Msecs(p->time) - at.x()) <
                                                          std::fabs(Msecs(nearest->time) - at.x()))) {
          nearest = p;
        }
      }
      if (nearest == nullptr) return;
      QString text = QStringLiteral("run %1, %2\nscore %3")
                         .arg(nearest->id)
                         .arg(Q(platform::LocalTimeText(nearest->time)))
                         .arg(*nearest->score[stage], 0, 'f', 0);
      if (nearest->low[stage] && nearest->high[stage]) {
        text += QStringLiteral(" (95%: %1\u2013%2)").arg(*nearest->low[stage], 0, 'f', 0).arg(*nearest->high[stage], 0, 'f', 0);
      }
      if (nearest->stopped) text += QStringLiteral(" (stopped)");
      text += QStringLiteral("\n") + Q(nearest->configuration);
      QToolTip::showText(QCursor::pos(), text);
    };
    for (const TrendPoint* p : byConfiguration[order[c]]) {
      const double t = Msecs(p->time);
      // Compares neighbouring runs of the same configuration, so a difference between two
      // configurations draws no marker.
      if (previous != nullptr && previous->driver != p->driver) {
        auto* marker = new QLineSeries;
        marker->setName(DriverChange(previous->driver, p->driver));
        QPen pen(colour.darker(130), 1.5, Qt::DashLine);
        marker->setPen(pen);
        // The change happened somewhere between the two runs, so the marker stands midway: for
        // runs at 10:00 and 14:00 it is at 12:00.
        const double at = (Msecs(previous->time) + t) / 2;
        marker->append(at, lowest);
        marker->append(at, highest);
        add(marker);
      }
      // Set before the check for a score, so that a run without one still counts as the previous
      // driver and a change is marked once, where it first shows.
      previous = p;
      if (!p->score[stage]) continue;
      const double score = *p->score[stage];
      if (p->stopped) {
        stopped->append(t, score);
        continue;
      }
      line->append(t, score);
      dots->append(t, score);
      // The interval's bar is drawn by the line itself, down, up and back
      // to the score: one series a configuration, however many runs.
      if (p->low[stage] && p->high[stage]) {
        line->append(t, *p->low[stage]);
        line->append(t, *p->high[stage]);
        line->append(t, score);
      }
    }
    add(line);
    add(dots);
    // The dots have no name and share the line's colour; the line's own entry speaks for both.
    HideFromLegend(chart, dots);
    QObject::connect(dots, &QScatterSeries::hovered, dots, tip);
    if (stopped->count() > 0) {
      add(stopped);
      if (c > 0) HideFromLegend(chart, stopped);  // one legend entry says what hollow means
    } else {
      // It was never added, so the chart does not own it and nothing else would free it.
      delete stopped;
    }
  }
  const TimeTicks ticks = RoundTimeTicks(static_cast<int64_t>(first), static_cast<int64_t>(last), offset);
  // The axis spaces its ticks evenly over the range, so they land on round times only if the range
  // and the count are both taken from the same result.
  x->setRange(QDateTime::fromMSecsSinceEpoch(ticks.fromMs, Qt::UTC), QDateTime::fromMSecsSinceEpoch(ticks.toMs, Qt::UTC));
  x->setTickCount(ticks.count);
  // Labels no longer than the step needs, so that they fit a narrow window:
  // times of day under the one date they share, dates a day or more apart.
  const int64_t step = (ticks.toMs - ticks.fromMs) / std::max(1, ticks.count - 1);
  const QDate firstDay = QDateTime::fromMSecsSinceEpoch(ticks.fromMs).toLocalTime().date();
  // One millisecond less, so that an axis ending at midnight still counts as one day: 18:00 to
  // 00:00 ends at 23:59:59.999 and gets plain times of day.
  const QDate lastDay = QDateTime::fromMSecsSinceEpoch(ticks.toMs - 1).toLocalTime().date();
  if (step >= 24 * 3600 * 1000) {
    x->setFormat(QStringLiteral("yyyy-MM-dd"));
  } else if (firstDay == lastDay) {
    x->setFormat(QStringLiteral("HH:mm"));
    x->setTitleText(QStringLiteral("kept run's time on %1 (local, %2)").arg(firstDay.toString(Qt::ISODate), zone));
  } else {
    x->setFormat(QStringLiteral("MM-dd HH:mm"));
  }
  // The range has to be set first, since applyNiceNumbers starts from it and may widen it. The
  // driver markers keep the earlier ends and may then stop short of the plot's edges.
  y->setRange(lowest, highest);
  // Ticks on round scores.
  y->applyNiceNumbers();
  // The view takes ownership of the chart, and with it the axes and the added series.
  auto* view = new QChartView(chart);
  view->setRenderHint(QPainter::Antialiasing);
  view->setAccessibleName(chart->title());
  // The legend may cut a long name short: every whole name is in reach.
  QString names;
  QString described;
  for (const std::string& configuration : order) {
    names += QStringLiteral("\n") + Q(configuration);
    // What a screen reader hears of each line: its runs, their range and the latest.
    std::vector<const TrendPoint*> scored;
    for (const TrendPoint* p : byConfiguration[configuration]) {
      if (p->score[stage]) scored.push_back(p);
    }
    described += QStringLiteral("\n") + Q(configuration) + QStringLiteral(": ");
    if (scored.empty()) {
      described += QStringLiteral("no score.");
      continue;
    }
    // The list is not empty here and holds only runs with a score, so both results can be
    // followed: from iterator to pointer, then to the score.
    const auto [low, high] = std::minmax_element(scored.begin(), scored.end(), [stage](const auto* a, const auto* b) {
      return *a->score[stage] < *b->score[stage];
    });
    const TrendPoint& latest = *scored.back();
    described += QStringLiteral("%1 %2, scores %3 to %4; latest %5, run %6, %7%8.")
                     .arg(scored.size())
                     .arg(scored.size() == 1 ? QStringLiteral("run") : QStringLiteral("runs"))
                     .arg(*(*low)->score[stage], 0, 'f', 0)
                     .arg(*(*high)->score[stage], 0, 'f', 0)
                     .arg(*latest.score[stage], 0, 'f', 0)
                     .arg(latest.id)
                     .arg(Q(platform::LocalTimeText(latest.time)))
                     .arg(latest.stopped ? QStringLiteral(" (stopped)") : QString());
  }
  view->setToolTip(QStringLiteral("One line a configuration:") + names);
  view->setAccessibleDescription(
      QStringLiteral("%1 kept runs, one line a configuration:%2").arg(points.size()).arg(described));
  view->setMinimumHeight(240);
  return view;
}

}  // namespace

namespace {

// The two charts' time axes one above the other: the chart whose score
// labels are narrower takes the difference as its left margin.
void AlignPlots(QChart* a, QChart* b) {
  // Read once, before any alignment, so that later adjustments start from the original margin and
  // do not add up.
  const int base = a->margins().left();
  // The plot's left edge less the current margin is the room the labels take, whatever margin was
  // set before. With labels of 40 and 55 and a base of 20, the first chart gets a margin of 35 and
  // the second 20, so both plots start at 75.
  auto align = [a, b, base] {
    const qreal naturalA = a->plotArea().left() - a->margins().left();
    const qreal naturalB = b->plotArea().left() - b->margins().left();
    const qreal widest = std::max(naturalA, naturalB);
    for (auto [chart, natural] : {std::pair{a, naturalA}, std::pair{b, naturalB}}) {
      QMargins m = chart->margins();
      const int left = base + static_cast<int>(std::lround(widest - natural));
      // Setting margins moves the plot area and can raise the same signal again; stopping when
      // nothing differs ends that loop.
      if (m.left() == left) continue;
      m.setLeft(left);
      chart->setMargins(m);
    }
  };
  QObject::connect(a, &QChart::plotAreaChanged, a, align);
  QObject::connect(b, &QChart::plotAreaChanged, b, align);
}

}  // namespace

// Tries the steps from the smallest up and keeps the first that needs at most eight ticks. The
// result always spans exactly (count - 1) steps. For 10:00 to 11:00 at offset 0, the ten-minute
// step would run from 09:50 to 11:10 with 9 ticks, so the quarter hour is taken: 09:45 to 11:15
// with 7.
TimeTicks RoundTimeTicks(int64_t firstMs, int64_t lastMs, int offsetFromUtcSeconds) {
  constexpr int64_t kMinute = 60'000;
  // Must stay in ascending order, as the first fit wins. Steps of 7 days and more are whole weeks
  // counted from 1970-01-01, so their ticks fall on Thursdays and not on the first of a month.
  constexpr int64_t kSteps[] = {kMinute,          2 * kMinute,      5 * kMinute,       10 * kMinute,
                                15 * kMinute,     30 * kMinute,     60 * kMinute,      120 * kMinute,
                                180 * kMinute,    360 * kMinute,    720 * kMinute,     1440 * kMinute,
                                2 * 1440 * kMinute, 7 * 1440 * kMinute, 14 * 1440 * kMinute, 28 * 1440 * kMinute,
                                91 * 1440 * kMinute, 182 * 1440 * kMinute, 364 * 1440 * kMinute};
  constexpr int kMostTicks = 8;
  const int64_t offset = static_cast<int64_t>(offsetFromUtcSeconds) * 1000;
  // At least 1, so equal or reversed ends still give a usable range.
  const int64_t span = std::max<int64_t>(lastMs - firstMs, 1);
  // Room either side, then the ends moved out to round local times.
  const int64_t from = firstMs - span / 25 - 1, to = lastMs + span / 25 + 1;
  // Integer division rounds towards zero, so times before the epoch are shifted first to round
  // down: -1 with a step of 60000 becomes -60000, not 0.
  const auto floorTo = [](int64_t t, int64_t step) { return (t >= 0 ? t : t - step + 1) / step * step; };
  TimeTicks ticks;
  for (int64_t step : kSteps) {
    // Rounding is done in local time and then undone, so that at +05:30 an hourly tick falls on a
    // full local hour rather than a full UTC hour.
    ticks.fromMs = floorTo(from + offset, step) - offset;
    // Adding step - 1 before rounding down rounds up, and leaves a time already on a step where it
    // is.
    ticks.toMs = floorTo(to + offset + step - 1, step) - offset;
    ticks.count = static_cast<int>((ticks.toMs - ticks.fromMs) / step) + 1;
    if (ticks.count <= kMostTicks) break;
  }
  // If even the longest step needs more than eight ticks, its values are returned as they are,
  // with the larger count.
  return ticks;
}

QWidget* MakeTrendView(const std::vector<TrendPoint>& points, QWidget* parent, int64_t runs) {
  auto* view = new QWidget(parent);
  view->setWindowTitle(QStringLiteral("Tarnwell: kept runs over time"));
  auto* layout = new QVBoxLayout(view);
  QString heading = points.size() == 1 ? QStringLiteral("1 kept run") : QStringLiteral("%1 kept runs").arg(points.size());
  // The default of 0 for `runs` never exceeds the number of points, so the heading then stays the
  // plain count.
  if (runs > static_cast<int64_t>(points.size())) {
    heading = QStringLiteral("%1 of %2 kept runs (spread evenly over them)").arg(points.size()).arg(runs);
  }
  const auto local = [](const std::string& t) { return Q(platform::LocalTimeText(t)); };
  if (points.size() == 1) heading += QStringLiteral(", %1").arg(local(points.front().time));
  if (points.size() > 1) heading += QStringLiteral(", %1 to %2").arg(local(points.front().time), local(points.back().time));
  if (!points.empty()) heading += QStringLiteral("; a bar is a score's 95% interval");
  if (points.empty()) heading = QStringLiteral("No run has been kept yet: Keep in History keeps one.");
  auto* label = new QLabel(heading, view);
  layout->addWidget(label);
  auto* gpu = StageChart(points, 0);
  auto* cpu = StageChart(points, 1);
  // Equal stretch factors share the spare height evenly; adding to the layout also makes `view`
  // the charts' parent.
  layout->addWidget(gpu, 1);
  layout->addWidget(cpu, 1);
  AlignPlots(gpu->chart(), cpu->chart());
  return view;
}

void ShowTrendWindow(const std::vector<TrendPoint>& points, void* beside, int64_t runs) {
  // Becomes null by itself when the window is destroyed, whether by closing or along with its
  // owner, so the delete below then does nothing.
  static QPointer<QWidget> shown;
  delete shown.data();
  // The cast checks nothing: `beside` must have been converted to void* from a QWidget pointer.
  auto* owner = static_cast<QWidget*>(beside);
  // The charts scroll where the window is made smaller than they are: it
  // fits any screen.
  auto* view = new QScrollArea(owner);
  // With a parent but without this flag, the scroll area would be embedded in the owner instead of
  // being a window of its own.
  view->setWindowFlag(Qt::Window);
  view->setFrameShape(QFrame::NoFrame);
  // Lets the content grow with the window; scroll bars appear once the window is smaller than the
  // content's minimum, which includes 240 pixels for each chart.
  view->setWidgetResizable(true);
  view->setWidget(MakeTrendView(points, nullptr, runs));
  view->setWindowTitle(view->widget()->windowTitle());
  view->setObjectName(QLatin1String(kTrendWindowName));
  view->setAttribute(Qt::WA_DeleteOnClose);
  view->verticalScrollBar()->setAccessibleName(QStringLiteral("Scroll the charts up and down"));
  view->horizontalScrollBar()->setAccessibleName(QStringLiteral("Scroll the charts sideways"));
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), view);
  QObject::connect(close, &QShortcut::activated, view, &QWidget::close);
  // As large as the Results window, within the screen it is on.
  QSize size(820, 720);
  if (owner != nullptr) size = owner->size();
  if (const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen()) {
    // At most 90% of the usable screen in each direction: with 1000 x 700 available, 820 x 720
    // becomes 820 x 630.
    size = size.boundedTo(screen->availableGeometry().size() * 0.9);
  }
  view->resize(size);
  shown = view;
  // Frame and all on the screen, once the window manager has framed it.
  platform::WatchFrame(view);
  view->show();
  view->raise();
  view->activateWindow();
}

Said DrawTrendPicture(const std::vector<TrendPoint>& points, platform::PictureFormat format, int width, int height,
                      std::string* bytes, int64_t runs) {
  // Lives until the function returns, so it outlasts the widget, which is deleted before either
  // return.
  const platform::PictureToolkit toolkit;
  QWidget* view = MakeTrendView(points, nullptr, runs);
  // Has to be set before show(): the widget is then laid out as if visible without appearing on
  // the screen.
  view->setAttribute(Qt::WA_DontShowOnScreen);
  view->resize(width, height);
  view->show();
  // Delivers the pending layout work, including the margin changes made by AlignPlots, before the
  // picture is taken.
  QApplication::sendPostedEvents();
  QApplication::processEvents();
  std::string why;
  const bool drawn = platform::WidgetPicture(view, format, width, height, bytes, &why);
  delete view;
  if (!drawn) return {Outcome::kFailed, "could not draw the picture: " + why};
  return {};
}

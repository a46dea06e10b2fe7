// The Results window and the history behind it, headless: its charts,
// headline, runs kept and compared, pictures and descriptions.
#include "tests/support/gui_fixture.h"

namespace {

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

}  // namespace

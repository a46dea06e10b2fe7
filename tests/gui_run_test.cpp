// Runs from the main dialog, headless, on the scripted graphics driver:
// quitting, stopping, hangs, saving, and what a run holds while it goes.
#include "tests/support/gui_fixture.h"

namespace {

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

}  // namespace

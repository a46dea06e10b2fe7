// The main dialog, headless: its start-up, keys, layout, screen-reader names
// and About box.
#include "tests/support/gui_fixture.h"

namespace {

// Start-up is checked before anything is touched: the first adapter is chosen, its properties are
// shown and the scores are N/A. Then a pick and an Esc are traced through to the globals they
// change.
TEST_F(GuiTest, StartUpState) {
  // The second adapter differs from the first in its ids and its level, so each property box has
  // to change when it is picked. 0xABC and 0x5F must show as ABC and 5F: upper-case hex, without
  // padding or prefix.
  platform::ScriptedAdapter second{u"Second GPU"};
  second.vendorId = 0xABC;
  second.deviceId = 0x5F;
  second.highestLevel = D3D_FEATURE_LEVEL_10_1;
  // The blanks around the first name are there to be trimmed: the list must show First GPU without
  // them.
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
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it by hand. Without it the pick would be only half simulated.
    emit combo->activated(1);
    EXPECT_EQ(Text(dlg, IDC_FEATURE_LEVEL), "D3D_FEATURE_LEVEL_10_1");
    EXPECT_EQ(Text(dlg, IDC_VENDOR_DEVICE), "ABC / 5F / 0");
    EXPECT_EQ(g_SelectedAdapter, 1);
    QTest::keyClick(Widget(dlg, 0), Qt::Key_Escape);
  });
  EXPECT_EQ(result, IDCANCEL);
  // Quitting also raises the stop flag, which outlives the dialog. A test that opens several
  // dialogs in turn has to clear it between them.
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
        // A second window is put up first, so that the check for visible windows below has more
        // than the dialog itself to find.
        dlg.SendSysCommand(IDM_RESULTS, 0);
        // A fatal assertion returns from the enclosing function, which must return void. So it
        // leaves this lambda only, and wentOn stays false.
        ASSERT_TRUE(false) << "deliberately failed";
        wentOn = true;
      },
      [](CTarnwellDlg& dlg, bool& wentOn) {
        dlg.SendSysCommand(IDM_RESULTS, 0);
        throw std::runtime_error("deliberately thrown");
        wentOn = true;
      },
  };
  // The entries pair with the scripts by index. The second one carries a prefix that the exception
  // does not have, so it also proves that the runner caught the exception and reported it as a
  // failure.
  const char* said[] = {"deliberately failed", "the script threw: deliberately thrown"};
  for (size_t k = 0; k < std::size(scripts); ++k) {
    SCOPED_TRACE(said[k]);
    CTarnwellDlg dlg(Stages());
    bool scriptWentOn = false;
    ::testing::TestPartResultArray reported;
    // Declared outside the block because the reporter must be gone before the result is judged.
    int result = 0;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &reported);
      result = Run(dlg, [&] {
        scripts[k](dlg, scriptWentOn);
      });
    }
    // The intercepting reporter is destroyed by now. Inside its scope a failed check would land in
    // the array and this test would pass regardless.
    EXPECT_FALSE(scriptWentOn);
    EXPECT_EQ(result, IDCANCEL);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      EXPECT_FALSE(w->isVisible()) << w->windowTitle().toStdString() << " was left up";
    }
    // Fatal on purpose: the lines below read entry 0, which must exist.
    ASSERT_GE(reported.size(), 1);
    EXPECT_NE(std::string(reported.GetTestPartResult(0).message()).find(said[k]), std::string::npos)
        << reported.GetTestPartResult(0).message();
    // The two paths differ in kind: ASSERT_TRUE gives a fatal failure (k is 0), while the
    // exception is reported as a non-fatal one (k is 1).
    EXPECT_EQ(reported.GetTestPartResult(0).fatally_failed(), k == 0);
  }
}

// A script stalled in a window nobody answers is failed by the watchdog,
// named, and its windows are closed: the test goes on to the next.
TEST_F(GuiTest, TheWatchdogFailsAStalledScriptByName) {
  // Shortened so that the deliberate stall costs a fraction of a second. It is set before Run,
  // under which the watchdog does its work.
  watchdogLimit_ = std::chrono::milliseconds(300);
  CTarnwellDlg dlg(Stages());
  // -1 marks a call that never came back. It is overwritten only if MessageBox returns to the
  // script, which shows that the box was really closed and the stack unwound.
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
  // The text holds the suite and test name, so renaming this test means changing the string too.
  EXPECT_NE(message.find("watchdog: GuiTest.TheWatchdogFailsAStalledScriptByName made no progress"), std::string::npos)
      << message;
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
      // Keeps only the dialog's direct child widgets. Entries without an object and parts inside a
      // control, such as the list's edit field, are skipped. The order of the conditions matters:
      // the null test guards the call, and the widget test guards the cast.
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
    // A linked field appears twice, first as its label and then as itself. GPU Score is the label
    // and GPU score the box, so the small s tells them apart. Adding, renaming or reordering a
    // control changes this list.
    EXPECT_EQ(read, order);
    // No field is unnamed, the list's edit field included.
    for (QLineEdit* edit : Widget(dlg, 0)->findChildren<QLineEdit*>()) {
      // findChildren searches all levels by default, which is how it reaches the edit field inside
      // the list.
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
        // text() returns a copy, so removing the ampersand here leaves the label itself unchanged.
        if (l->text().remove(QLatin1Char('&')) == label) found = l;  // its key marked
      }
      ASSERT_NE(found, nullptr) << label;
      EXPECT_EQ(found->buddy(), Widget(dlg, id)) << label;
      // The buddy is Qt's own link between label and field. This asks for the same link through
      // the accessibility interface, which is the side a screen reader sees.
      const auto relations = QAccessible::queryAccessibleInterface(Widget(dlg, id))->relations(QAccessible::Label);
      EXPECT_TRUE(std::any_of(relations.begin(), relations.end(),
                              [&](const auto& r) { return r.first->object() == found; }))
          << label << " is not the field's label for a screen reader";
    }
    // A read-only field reached by Tab is read, not heard as "selected";
    // the list's open list has a name.
    auto* level = Widget<QLineEdit>(dlg, IDC_FEATURE_LEVEL);
    // By default Qt selects the whole text of a line edit that gets the focus by Tab, so the
    // reason passed here is what puts the field to the test. The events are then processed, so
    // that work posted by the focus change is done before the check.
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
    // The set drops duplicates and the counter does not, so together they reveal a clash: if two
    // controls shared Alt+S, the set would still hold four keys but the count would be 5.
    std::set<QString> keys;
    int count = 0;
    for (QAbstractButton* b : main->findChildren<QAbstractButton*>()) {
      if (b->shortcut().isEmpty()) continue;
      keys.insert(b->shortcut().toString());
      ++count;
    }
    // A label has no shortcut of its own. Its marked letter works only through a buddy, so a label
    // without one is not counted.
    for (QLabel* l : main->findChildren<QLabel*>()) {
      if (l->buddy() == nullptr || QKeySequence::mnemonic(l->text()).isEmpty()) continue;
      keys.insert(QKeySequence::mnemonic(l->text()).toString());
      ++count;
    }
    // Shortcut objects are the third place a key can come from. Those that do not begin with Alt+
    // are outside this check.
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
    // GetWindowText gives the text without the ampersand, although the widget's own text contains
    // it.
    EXPECT_EQ(dlg.GetWindowText(IDOK), u"Benchmark");
    EXPECT_EQ(dlg.GetWindowText(IDC_SINGLETHREADED), u"D3D11_CREATE_DEVICE_SINGLETHREADED");
    QTest::keyClick(main, Qt::Key_A, Qt::AltModifier);
    // A widget with a focus proxy hands the focus on to it, so the proxy is the one to expect
    // where there is one.
    EXPECT_EQ(QApplication::focusWidget(), Widget(dlg, IDC_ADAPTER)->focusProxy() ? Widget(dlg, IDC_ADAPTER)->focusProxy()
                                                                                  : Widget(dlg, IDC_ADAPTER));
    // A button's key presses it as a click does, shown pressed a moment.
    QTest::keyClick(main, Qt::Key_S, Qt::AltModifier);
    // The click comes after a delay, so the test pumps events until the box is ticked. The tick
    // has to be seen before Alt+B, because a run disables the check box.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.GetCheck(IDC_SINGLETHREADED) == 1; }, kPatienceMs));
    QTest::keyClick(main, Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text(dlg, IDC_GPU_SCORE) == "S625000"; }, kPatienceMs));
    QTest::keyClick(main, Qt::Key_Q, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !main->isVisible(); }, kPatienceMs)) << "Alt+Q did not quit";
  });
  EXPECT_EQ(g_StopRequested.load(), 1);
}

// The dialog asks for Times New Roman. QFont repeats the family asked for, while QFontInfo names
// the one actually used, so this test depends on the fonts installed where it runs.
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
    // The inner block destroys this dialog before the driver is reset and the second one is built.
    CTarnwellDlg noDriver(Stages());
    Run(noDriver, [&] {
      EXPECT_EQ(Widget<QComboBox>(noDriver, IDC_ADAPTER)->lineEdit()->placeholderText(), "No Vulkan driver was found");
      noDriver.SendCommand(IDCANCEL, platform::kClicked);
    });
  }
  driver.Reset();
  // The first dialog's Quit left the stop flag raised. Both flags are cleared so that the second
  // dialog starts as if it were the first.
  g_StopRequested = 0;
  g_AbandonRequested = 0;
  CTarnwellDlg dlg(Stages());
  Run(dlg, [&] {
    auto* combo = Widget<QComboBox>(dlg, IDC_ADAPTER);
    EXPECT_EQ(combo->lineEdit()->placeholderText(), "The Vulkan driver lists no adapter");
    EXPECT_EQ(combo->count(), 0);
    // With no entries the list's index is -1, yet g_SelectedAdapter stays 0, as checked below. The
    // two agree only while there is an adapter to select.
    EXPECT_EQ(combo->currentIndex(), -1);
    for (int box : {IDC_FEATURE_LEVEL, IDC_COMPUTE_SUPPORT, IDC_VENDOR_DEVICE}) EXPECT_EQ(Text(dlg, box), "");
    combo->setFocus();
    // The keys are sent to the edit field itself, not to whatever has the focus, so all five
    // letters arrive even though the focus leaves on the way.
    QTest::keyClicks(combo->lineEdit(), "typed");
    // Nothing to restore: the text stays, but the focus leaves the box.
    EXPECT_EQ(combo->currentText(), "typed");
    EXPECT_FALSE(combo->hasFocus());
    EXPECT_EQ(g_SelectedAdapter, 0);
    dlg.SendCommand(IDCANCEL, platform::kClicked);
  });
}

// The counterpart of typing into an empty list. With an entry selected, its name replaces what was
// typed, and neither the index nor the selected adapter moves. Entry 2 is used so that a fall back
// to entry 0 would show.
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
    // Shared by all the ways in, and also their counter: F1, the menu item and the two command ids
    // make the 4 expected at the end.
    auto expectAbout = [&](QWidget* about) {
      ++opened;
      EXPECT_EQ(about->windowTitle(), "About Tarnwell");
      const auto labels = about->findChildren<QLabel*>();
      EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "Tarnwell"; }));
    };
    // Armed before the key is pressed, because the key click does not return until the box has
    // been up and the callback has run.
    WhenModal(main, expectAbout);
    QTest::keyClick(main, Qt::Key_F1);
    // The context menu holds the item.
    QTimer::singleShot(10, [&] {
      // This runs from a timer set before the event is sent, since the menu can be looked at only
      // while it is the active popup. A failed assertion in here leaves the timer's lambda, not
      // the script.
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      QAction* about = nullptr;
      for (QAction* a : menu->actions()) {
        if (a->text() == "&About Tarnwell...") about = a;
      }
      ASSERT_NE(about, nullptr);
      WhenModal(main, expectAbout);
      // The menu is closed first, so the box does not open while a popup holds the input. The
      // action is used after that, so closing the menu must not destroy its actions at once.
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
    // No callback is armed here. If this id did open the box, nobody would answer it and the
    // watchdog would fail the test.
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
  // Each way gets a dialog of its own and cleared flags, because each ends the dialog and leaves
  // the stop flag at 1.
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
  // The stages are passed to the constructor but need the dialog being constructed. They capture
  // this pointer, which is set after construction and before Run, so before a stage can be called.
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
    // The run takes place inside the key click, so the counts are final here. Had the Enter sent
    // during the run been accepted, there would be 2.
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
  // The values fit (width - cx + 1) / 2 in integer division, which cuts toward zero: (41 - 32 + 1)
  // / 2 is 5, and (0 - 32 + 1) / 2 is -31 / 2, so -15. Rounding down would give -16. The last case
  // has one side larger than the icon and one smaller, so swapped axes would show.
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
    // The click returns only when the run is over, so the scores can be read at once. The GPU
    // stage gets a stepping clock, which makes its score an exact value.
    EXPECT_EQ(Text(dlg, IDC_GPU_SCORE), "S625000");
    const std::string cpu = Text(dlg, IDC_CPU_SCORE);
    // The CPU score is held to its form only: an S and then nothing but digits. The size test
    // rejects a lone S, which the search alone would accept.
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
    // Counts the controls really measured, so the loop cannot pass by finding nothing. A label
    // that loses its text, or a new button, changes the total and has to be reflected in the
    // number below.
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
    // The texts are only measured, not put into the boxes, with 8 pixels to spare. The pairs are a
    // plain array because the status box is listed twice.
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
        // The mark is recognised by its tooltip alone. Both boxes use the same text, so the mark
        // of the first must be cleared before the second is searched for.
        if (label->toolTip() == "Other programs used 49% of the processor.") mark = label;
      }
      if (mark == nullptr) {
        // Not a fatal assertion: the loop goes on to the other box, and the script still reaches
        // the command that closes the dialog.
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
      // An empty text takes the warning away, from the box as well as from the mark.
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
    // Equal minimum and maximum sizes are how a Qt window is kept from being resized.
    EXPECT_EQ(main->minimumSize(), main->maximumSize());
    EXPECT_EQ(main->windowType(), Qt::Window) << "a top-level window, with a taskbar entry of its own";
    // A widget has a window handle only once its native window exists. The assertion guards the
    // call on it below.
    ASSERT_NE(main->windowHandle(), nullptr);
    EXPECT_EQ(main->windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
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
    // Called from the script when idle or after a run, and from inside the GPU stage while
    // running. It sends the key to the widget that has the focus, as a keyboard would, or to the
    // dialog if none has it.
    auto press = [&] {
      if (c.focus != 0) Widget(*self, c.focus)->setFocus();
      QWidget* target = QApplication::focusWidget();
      QTest::keyClick(target != nullptr ? target : Widget(*self, 0), c.key);
    };
    CTarnwellDlg dlg({[&](BenchmarkWindow& w) {
                        // The count comes first in the condition, so each run is counted in every
                        // state. The key is pressed in the first run only.
                        if (++runs == 1 && c.state == State::kRunning) {
                          EXPECT_FALSE(Widget(*self, IDCANCEL)->hasFocus()) << "focus went to Quit";
                          // Benchmark had the focus and is now disabled. If the focus moved on to
                          // Quit, a second Space or Enter would end the dialog, so the status box
                          // has to hold it.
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
        // The run that was needed to reach this state must not count as the key's effect. After a
        // run, Enter gives 2 > 1, a benchmark; while running, an ignored Enter gives 1 > 1,
        // nothing.
        runsBefore = 1;
        if (c.state == State::kAfter) {
          EXPECT_EQ(QApplication::focusWidget(), Widget(dlg, IDOK)) << "back on Benchmark";
          press();
        }
      }
      // Read before the closing command below, which would raise the flag in every case.
      const bool quit = g_StopRequested.load() != 0;
      EXPECT_EQ(runs > runsBefore, c.effect == Effect::kBenchmark);
      EXPECT_EQ(quit, c.effect == Effect::kQuit);
      EXPECT_EQ(Widget<QCheckBox>(dlg, IDC_SINGLETHREADED)->isChecked() != checkedBefore,
                c.effect == Effect::kToggle);
      // A case that quit has already ended its dialog; the others have to be closed here.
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
    // The pointer goes back to the first row, so that Down starts from there and not from the row
    // hovered last.
    QTest::mouseMove(list->viewport(), list->visualRect(combo->model()->index(0, 0)).center());
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(g_SelectedAdapter, 1);
    // Checked while the list is still open: the properties follow each arrow key and do not wait
    // for the list to close.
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
    // Moving the cursor drops any selection. At the start of the text, a Clear that removed the
    // next character would take the S, and the check below would see it.
    edit->setCursorPosition(0);
    dlg.ComboClear();
    EXPECT_EQ(edit->text().toStdString(), "Second GPU");
    // Seven characters cover the word and the blank after it, which leaves exactly GPU.
    edit->setSelection(0, 7);
    dlg.ComboClear();
    EXPECT_EQ(edit->text().toStdString(), "GPU");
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
      // Recorded while the box is still up, because the kept request may end the dialog once the
      // box has closed.
      stillOpen = main->isVisible() && g_StopRequested.load() == 0;
    });
    QTest::keyClick(main, Qt::Key_F1);
    EXPECT_TRUE(stillOpen) << "closed under the About box";
    EXPECT_EQ(runs, 0) << "the dialog took input under the About box";
    // The kept request arrives as a message of its own.
  });
  // The script never sends a Quit of its own, so the dialog ends through the kept request. Were
  // that lost, the script's end would leave the dialog open until the watchdog failed the test.
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(g_StopRequested.load(), 1);
}

}  // namespace

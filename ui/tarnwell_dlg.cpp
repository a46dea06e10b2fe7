#include "ui/tarnwell_dlg.h"

#include "ui/trend_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "adapters/adapter_facts.h"
#include "adapters/properties_panel.h"
#include "ui/about_dlg.h"
#include "ui/results_view.h"
#include "ui/tarnwell_app.h"
#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "platform/system/files.h"
#include "res/dialogs.h"
#include "res/resource.h"
#include "res/version.h"

using namespace platform;

CTarnwellDlg::CTarnwellDlg(BenchmarkStages stages)
    : CDialog(kMainDialogTemplate, nullptr), m_stages(std::move(stages)), m_session(DefaultHistoryPath(), m_stages.clock) {
  m_icon = theApp.LoadIcon(IDR_MAINFRAME);
}


std::span<const MessageMapEntry> CTarnwellDlg::GetMessageMap() const {
  static const MessageMapEntry map[] = {
      OnSysCommandEntry(&CTarnwellDlg::OnSysCommand),
      OnMessage(Message::kPaint, &CTarnwellDlg::OnPaint),
      OnQueryDragIconEntry(&CTarnwellDlg::OnQueryDragIcon),
      OnMessage(Message::kDestroy, &CTarnwellDlg::OnDestroy),
      OnCommand(IDC_ADAPTER, kSelChange, &CTarnwellDlg::OnAdapterSelChange),
      OnCommand(IDOK, kClicked, &CTarnwellDlg::OnBenchmark),
      OnCommand(IDCANCEL, kClicked, &CTarnwellDlg::OnQuit),
      OnCommand(IDC_ADAPTER, kEditChange, &CTarnwellDlg::OnAdapterEditChange),
  };
  return map;
}

void CTarnwellDlg::DoDataExchange(CDataExchange& dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_SINGLETHREADED, m_singleThreadedCheck);
  DDX_Control(dx, IDC_ADAPTER, m_adapterCombo);
  DDX_Control(dx, IDC_GPU_SCORE, m_gpuScoreEdit);
  DDX_Control(dx, IDC_PROGRESS, m_progress);
  DDX_Control(dx, IDC_FEATURE_LEVEL, m_featureLevelEdit);
  DDX_Control(dx, IDC_COMPUTE_SUPPORT, m_computeSupportEdit);
  DDX_Control(dx, IDOK, m_benchmarkButton);
  DDX_Control(dx, IDC_STATUS, m_statusEdit);
  DDX_Control(dx, IDC_VENDOR_DEVICE, m_vendorDeviceEdit);
  DDX_Control(dx, IDC_CPU_SCORE, m_cpuScoreEdit);
}

bool CTarnwellDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // Linux has no window menu for programs: the item goes into the dialog's
  // context menu and onto F1.
  if (SystemMenu* menu = GetSystemMenu(false)) {
    WString about;
    LoadString(IDS_ABOUTBOX, &about);
    if (!about.empty()) {
      menu->AppendMenu(SystemMenu::kSeparator);
      menu->AppendMenu(SystemMenu::kString, IDM_ABOUTBOX, about, u"F1");
    }
    menu->AppendMenu(SystemMenu::kString, IDM_RESULTS, u"Results...", u"Ctrl+R");
    // Offered while a run goes on.
    menu->AppendMenu(SystemMenu::kString | SystemMenu::kGrayed, IDM_STOPRUN, u"Stop Run", u"Ctrl+.");
    // Offered once a run has ended.
    menu->AppendMenu(SystemMenu::kString | SystemMenu::kGrayed, IDM_SAVERESULTS, u"Save Results...", u"Ctrl+S");
    menu->AppendMenu(SystemMenu::kString | SystemMenu::kGrayed, IDM_KEEPRUN, u"Keep in History", u"");
  }
  UpdateRunActions();
  SetIcon(m_icon, true);
  SetIcon(m_icon, false);

  g_Adapters.fill(nullptr);
  BuildAdapterCatalogue(*this);
  // An empty list says why it is empty.
  SetCueBanner(IDC_ADAPTER, NoAdapterReason());

  m_adapterCombo.SetCurSel(0);
  m_adapterCombo.UpdateWindow();
  OnAdapterSelChange();

  m_scoreFont.CreatePointFont(200, u"Times New Roman");
  m_gpuScoreEdit.SetFont(m_scoreFont);
  m_gpuScoreEdit.SetWindowText(u"N/A");
  m_gpuScoreEdit.UpdateWindow();
  m_cpuScoreEdit.SetFont(m_scoreFont);
  m_cpuScoreEdit.SetWindowText(u"N/A");
  m_cpuScoreEdit.UpdateWindow();

  // What a screen reader says of the fields no label above names, and keys
  // for the controls a user reaches most.
  SetAccessibleName(IDC_GPU_SCORE, u"GPU score");
  SetAccessibleName(IDC_CPU_SCORE, u"CPU score");
  SetAccessibleName(IDC_STATUS, u"Status");
  SetAccessibleName(IDC_PROGRESS, u"Progress");
  SetShortcutKey(IDOK, u"Alt+B");
  SetShortcutKey(IDCANCEL, u"Alt+Q");
  SetShortcutKey(IDC_ADAPTER, u"Alt+A");
  SetShortcutKey(IDC_SINGLETHREADED, u"Alt+S");

  const WString title = GetWindowText(0) + kTitleVersion;
  CDialog::SetWindowText(0, title);
  return true;
}

void CTarnwellDlg::OnSysCommand(unsigned id, intptr_t lparam) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about(this);
    about.DoModal();
  } else if (id == IDM_SAVERESULTS) {
    OnSaveResults();
  } else if (id == IDM_KEEPRUN) {
    OnKeepRun();
  } else if (id == IDM_RESULTS) {
    OnResults();
  } else if (id == IDM_STOPRUN) {
    OnStopRun();
  } else {
    DefaultSysCommand(id, lparam);
  }
}

IconPosition MinimizedIconPosition(int width, int height, int cx, int cy) {
  return {(width - cx + 1) / 2, (height - cy + 1) / 2};
}

void CTarnwellDlg::OnPaint() {
  if (IsIconic()) {
    EraseIconBackground();
    const int side = SystemIconSize();
    const IconPosition at = MinimizedIconPosition(ClientWidth(), ClientHeight(), side, side);
    DrawIcon(m_icon, at.x, at.y);
  } else {
    DefaultPaint();
  }
}

Icon CTarnwellDlg::OnQueryDragIcon() { return m_icon; }

void CTarnwellDlg::OnDestroy() {
  DefaultDestroy();
  m_resultsWindow.reset();
  ReleaseAdapterCatalogue();
  m_scoreFont.DeleteObject();
}

void CTarnwellDlg::OnAdapterSelChange() { ::OnAdapterSelChange(*this); }
void CTarnwellDlg::OnAdapterEditChange() { ::OnAdapterEditChange(*this); }
void CTarnwellDlg::OnBenchmark() {
  const int runs = std::exchange(m_runsAsked, 1);
  if (runs <= 1) {
    RunOnce(std::nullopt);
    return;
  }
  // A set: whole runs one after another, each begun afresh; a stop ends the
  // run going on and starts no other.
  const std::string set = NewSetId();
  for (int i = 1; i <= runs; ++i) {
    Announce(Widen("Run " + std::to_string(i) + " of " + std::to_string(runs) + " started"));
    if (RunOnce(Repetition{set, i, runs}) || g_AbandonRequested.load(std::memory_order_relaxed) != 0) break;
  }
}

bool CTarnwellDlg::RunOnce(const std::optional<Repetition>& repetition) {
  m_headlineMs = m_session.Now();
  SetProgressText(IDC_PROGRESS, u"");
  m_session.Begin({GetCheck(IDC_SINGLETHREADED) != 0, platform::ReadMachineFacts(), m_probe.Power(), AdapterFactsBySlot(),
                   repetition});
  SetWarningMark(IDC_GPU_SCORE, u"");
  SetWarningMark(IDC_CPU_SCORE, u"");
  UpdateRunActions();
  RefreshResults();
  // The run disables Benchmark and the check box: focus that was on either
  // goes to the status line, which says how the run goes, never on to Quit.
  const int focusBefore = GetFocus();
  const bool focusFollowsRun = focusBefore == IDOK || focusBefore == IDC_SINGLETHREADED || focusBefore == 0;
  if (focusFollowsRun) SetFocus(IDC_STATUS);
  ::OnBenchmark(*this, m_stages);
  m_session.Finish(m_probe.Power());
  const RunRecord& run = *m_session.Finished();
  // A score taken in poor conditions says so beside it.
  for (const auto& [box, stage] : {std::pair{IDC_GPU_SCORE, Stage::kGpu}, std::pair{IDC_CPU_SCORE, Stage::kCpu}}) {
    std::string text;
    if (run.Of(stage).stopSeen) {
      text = std::string("The run was stopped during this stage: the score rests on the slices done before the stop.");
    }
    for (const std::string& w : run.WarningsOf(stage)) text += (text.empty() ? "" : "\n") + w;
    if (!run.Of(stage).score || std::isnan(run.Of(stage).ScoreValue())) text.clear();
    SetWarningMark(box, Widen(text));
  }
  // The status line is emptied after a run; the bar says it is over.
  if (g_StopRequested.load(std::memory_order_relaxed) == 0) SetProgressText(IDC_PROGRESS, u"Done");
  // A stop asked by Stop ends this run only; Quit's stop ends the program.
  if (m_stopAsked && g_AbandonRequested.load(std::memory_order_relaxed) == 0) {
    SetProgressText(IDC_PROGRESS, u"Stopped");
    g_StopRequested.store(0, std::memory_order_relaxed);
  }
  const bool stopped = m_stopAsked || run.stopped;
  m_stopAsked = false;
  Announce(Widen(std::string(run.stopped ? "Run stopped" : "Run finished") + ": GPU score " + run.gpu.ScoreText() +
                 ", CPU score " + run.cpu.ScoreText()));
  UpdateRunActions();
  // Back to Benchmark, unless the user took the focus elsewhere meanwhile.
  if (focusFollowsRun && (GetFocus() == IDC_STATUS || GetFocus() <= 0)) SetFocus(IDOK);
  RefreshResults();
  return stopped;
}

void CTarnwellDlg::UpdateRunActions() {
  SystemMenu* menu = GetSystemMenu(false);
  if (menu == nullptr) return;
  menu->EnableMenuItem(IDM_SAVERESULTS, m_session.CanSave());
  menu->SetMenuItemText(IDM_SAVERESULTS, Widen(m_session.SaveText("Save Results...")));
  menu->EnableMenuItem(IDM_KEEPRUN, m_session.CanKeep());
  menu->EnableMenuItem(IDM_STOPRUN, m_session.Running() && !m_stopAsked);
  menu->SetMenuItemText(IDM_KEEPRUN, Widen(m_session.KeepText()));
}

void CTarnwellDlg::Note(const RunNote& note) {
  m_session.Take(note, m_probe.TimesFor(note));
  // Heard wherever the focus is, as the bar and the status line are not.
  if (const auto* started = std::get_if<StageStarted>(&note)) {
    Announce(started->stage == Stage::kGpu ? u"GPU stage started" : u"CPU stage started");
  }
  // Drawn at the next drain, between slices and polls.
  m_resultsStale = true;
}

void CTarnwellDlg::OnResults() {
  if (!m_resultsWindow) {
    ResultsActions actions;
    actions.save = [this] { OnSaveResults(m_resultsWindow.get()); };
    actions.keep = [this] { OnKeepRun(m_resultsWindow.get()); };
    actions.stop = [this] { OnStopRun(); };
    actions.help = [this] { SendCommand(ID_HELP, platform::kClicked); };
    actions.choosePast = [this](int index) { OnChoosePastRun(index); };
    actions.savePicture = [this] { OnSavePicture(); };
    actions.overTime = [this] { OnOverTime(); };
    actions.benchmark = [this](int runs) {
      if (!IsWindowEnabled(IDOK)) return;
      m_runsAsked = std::clamp(runs, 1, kMostRunsInASet);
      SendCommand(IDOK, kClicked);
    };
    actions.quit = [this] { SendCommand(IDCANCEL, kClicked); };
    m_resultsWindow = std::make_unique<ResultsWindow>(*this, std::move(actions));
  }
  // The kept runs are read as the window opens, never at a refresh.
  m_session.ReadKeptRuns();
  m_resultsWindow->Show();
  RefreshResults();
}

void CTarnwellDlg::OnStopRun() {
  if (!m_session.Running() || m_stopAsked) return;
  m_stopAsked = true;
  g_StopRequested.store(1, std::memory_order_relaxed);
  SetProgressText(IDC_PROGRESS, u"Stopping...");
  UpdateRunActions();
  RefreshResults();
}

void CTarnwellDlg::OnChoosePastRun(int index) {
  std::optional<int64_t> id;
  if (index >= 0 && index < static_cast<int>(m_listedRuns.size())) id = m_listedRuns[static_cast<size_t>(index)];
  const Said said = m_session.Choose(id);
  if (!said.Done()) ShowError(m_resultsWindow.get(), Widen("The kept run cannot be shown: " + said.message + "."));
  RefreshResults();
}

void CTarnwellDlg::OnKeepRun(ResultsWindow* from) {
  if (!m_session.CanKeep()) return;
  const Said said = m_session.KeepFinished();
  if (!said.Done()) {
    // Said once; the run itself is still there to save.
    ShowError(from, Widen("The run could not be kept in the history: " + said.message + "."));
    return;
  }
  Announce(Widen("Run " + said.message));
  UpdateRunActions();
  RefreshResults();
}

void CTarnwellDlg::ShowError(ResultsWindow* from, const WString& text) {
  if (from != nullptr && from->IsVisible()) {
    from->ShowError(text);
  } else {
    MessageBox(text, u"Error", MB_OK);
  }
}

void CTarnwellDlg::RefreshResults() {
  m_resultsStale = false;
  if (!m_resultsWindow || !m_resultsWindow->IsVisible()) return;
  // The comparison is made once a refresh; the clock's tick reuses it.
  m_against = m_session.AgainstChosen();
  m_headlineMs = m_session.Now();
  ResultsChartData data = ChartDataOf(m_session, m_session.ElapsedSeconds(), &m_listedRuns, &m_against);
  data.canStop = data.canStop && !m_stopAsked;
  data.canBenchmark = !m_session.Running() && IsWindowEnabled(IDOK);
  m_resultsWindow->Update(data);
  // During a run a timed stretch follows at once: drawn now, not inside it.
  if (m_session.Running()) m_resultsWindow->Settle();
}

void CTarnwellDlg::OnOverTime() {
  std::vector<TrendPoint> points;
  const Said said = m_session.Trend(&points, RunSession::kListedKeptRuns);
  if (!said.Done()) {
    ShowError(m_resultsWindow.get(), Widen("The kept runs cannot be shown: " + said.message + "."));
    return;
  }
  ShowTrendWindow(points, m_resultsWindow ? m_resultsWindow->NativeWindow() : nullptr);
}

void CTarnwellDlg::OnSavePicture() {
  if (!m_resultsWindow) return;
  const WString path = m_resultsWindow->AskSaveFileName(u"Save Picture", u"tarnwell-results.png",
                                                        u"Pictures (*.png *.svg);;PNG (*.png);;SVG (*.svg)");
  if (path.empty()) return;
  const std::optional<platform::PictureFormat> format = platform::PictureFormatOf(Narrow(path));
  std::string bytes, why;
  if (!format) {
    why = platform::kNoPictureFormat;
  } else if (m_resultsWindow->Picture(*format, 0, 0, &bytes, &why)) {
    if (platform::WriteFileWhole(Narrow(path), bytes, &why)) return;
  }
  ShowError(m_resultsWindow.get(), u"Could not save the picture " + path + u": " + Widen(why) + u".");
}

void CTarnwellDlg::OnSaveResults(ResultsWindow* from) {
  if (!m_session.CanSave()) return;
  // The run to save is fixed now: a run that ends while the file dialog is
  // up does not change it.
  const RunSession snapshot = m_session;
  const WString name = u"tarnwell-results.json";
  const WString path = from != nullptr ? from->AskSaveFileName(u"Save Results", name, u"JSON files (*.json)")
                                       : AskSaveFileName(u"Save Results", name, u"JSON files (*.json)");
  if (path.empty()) return;
  if (const Said said = snapshot.SaveFinished(Narrow(path)); !said.Done()) {
    // The message names the file.
    ShowError(from, u"Could not save the results: " + Widen(said.message) + u".");
  }
}
void CTarnwellDlg::OnQuit() { ::OnQuit(*this); }

void CTarnwellDlg::SetWindowText(int control, std::u16string_view text) {
  CDialog::SetWindowText(control, text);
}
void CTarnwellDlg::UpdateWindow(int control) { CDialog::UpdateWindow(control); }
void CTarnwellDlg::EnableWindow(int control, bool enable) { CDialog::EnableWindow(control, enable); }
int CTarnwellDlg::GetCheck(int control) { return CDialog::GetCheck(control); }
void CTarnwellDlg::SetRange32(int control, int lower, int upper) { CDialog::SetRange32(control, lower, upper); }
void CTarnwellDlg::SetPos(int control, int position) { CDialog::SetPos(control, position); }
int CTarnwellDlg::MessageBox(std::u16string_view text, std::u16string_view caption, unsigned type) {
  return CDialog::MessageBox(text, caption, type);
}
bool CTarnwellDlg::DispatchPendingMessages() {
  // The Results window is drawn here, between slices and polls, never by a
  // timer inside a timed stretch: notes since the last drawing redraw it,
  // and the headline's clock moves on once a second.
  if (m_resultsStale) {
    RefreshResults();
  } else if (m_session.Running() && m_resultsWindow && m_resultsWindow->IsVisible() &&
             m_session.Now() - m_headlineMs >= 1000) {
    m_headlineMs = m_session.Now();
    m_resultsWindow->UpdateHeadline(HeadlineOf(m_session, m_session.ElapsedSeconds(), &m_against));
    m_resultsWindow->Settle();
  }
  return DispatchPendingEvents();
}
void CTarnwellDlg::RunOffThread(const std::function<void()>& work, const std::function<void()>& meanwhile) {
  CDialog::RunOffThread(work, meanwhile);
}
void CTarnwellDlg::WaitAnswering(uint32_t ms) { CDialog::WaitAnswering(ms); }
void CTarnwellDlg::SetThreadPriority(ThreadPriority priority) { theApp.SetThreadPriority(priority); }
void CTarnwellDlg::EndDialog(int result) {
  if (result == IDCANCEL) {
    OnCancel();
  } else {
    CDialog::EndDialog(result);
  }
}
void CTarnwellDlg::ComboClear() { m_adapterCombo.Clear(); }
int CTarnwellDlg::ComboAddString(std::u16string_view text) { return m_adapterCombo.AddString(text); }
int CTarnwellDlg::ComboSetCurSel(int index) { return m_adapterCombo.SetCurSel(index); }
int CTarnwellDlg::ComboGetCurSel() { return m_adapterCombo.GetCurSel(); }
void CTarnwellDlg::FocusDialog() { m_adapterCombo.FocusParent(); }

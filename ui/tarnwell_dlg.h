// The main dialog: adapter list and properties, scores, status and progress.
#pragma once

#include "adapters/adapter_catalogue.h"
#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "measure/benchmark_sequence.h"
#include "measure/benchmark_window.h"
#include "measure/conditions.h"
#include "platform/dialogs/dialog.h"
#include "ui/results_window.h"
#include "record/run_session.h"

#include <memory>
#include <optional>

class CTarnwellDlg : public platform::CDialog, public BenchmarkWindow, public AdapterWindow {
 public:
  // The program's stages.
  CTarnwellDlg() : CTarnwellDlg({RunGpuBenchmark, RunCpuBenchmark}) {}
  // Other stages "Benchmark" runs, for tests.
  explicit CTarnwellDlg(BenchmarkStages stages);
  ~CTarnwellDlg() override = default;


  // Message handlers.
  void OnSysCommand(unsigned id, intptr_t lparam);
  void OnPaint();
  platform::Icon OnQueryDragIcon();
  void OnDestroy();
  void OnAdapterSelChange();
  void OnBenchmark();
  void OnQuit();
  void OnAdapterEditChange();
  // `from`: the Results window that asked, which then owns the file dialog
  // and any message; null for the main window.
  void OnSaveResults(ResultsWindow* from = nullptr);
  void OnKeepRun(ResultsWindow* from = nullptr);
  void OnSavePicture();
  void OnOverTime();
  void OnResults();
  // A kept run to draw beside this one, by its place in the list the
  // window shows; -1: none.
  void OnChoosePastRun(int index);
  // Ends the run going on the way the console's Ctrl-C does: the slice in
  // progress finishes and the scores say "(stopped)"; the window stays.
  void OnStopRun();
  // Redraws the Results window, when it is up, from the session.
  void RefreshResults();
  // The run going on, the last that ended, and what is kept and compared.
  const RunSession& Session() const { return m_session; }

  // BenchmarkWindow and AdapterWindow, on the dialog's controls.
  void SetWindowText(int control, std::u16string_view text) override;
  void UpdateWindow(int control) override;
  void EnableWindow(int control, bool enable) override;
  int GetCheck(int control) override;
  void SetRange32(int control, int lower, int upper) override;
  void SetPos(int control, int position) override;
  int MessageBox(std::u16string_view text, std::u16string_view caption, unsigned type) override;
  bool DispatchPendingMessages() override;
  using BenchmarkWindow::RunOffThread;
  void RunOffThread(const std::function<void()>& work, const std::function<void()>& meanwhile) override;
  void WaitAnswering(uint32_t ms) override;
  void SetThreadPriority(platform::ThreadPriority priority) override;
  void EndDialog(int result) override;
  void Note(const RunNote& note) override;
  void ComboClear() override;
  int ComboAddString(std::u16string_view text) override;
  int ComboSetCurSel(int index) override;
  int ComboGetCurSel() override;
  void FocusDialog() override;

  using CDialog::GetWindowText;

 protected:
  void DoDataExchange(platform::CDataExchange& dx) override;
  bool OnInitDialog() override;
  std::span<const platform::MessageMapEntry> GetMessageMap() const override;

 private:
  platform::Icon m_icon;
  platform::CButton m_singleThreadedCheck;
  platform::CComboBox m_adapterCombo;
  platform::CEdit m_gpuScoreEdit;
  platform::CProgressCtrl m_progress;
  platform::CEdit m_featureLevelEdit;
  platform::CEdit m_computeSupportEdit;
  platform::CFont m_scoreFont;
  platform::CButton m_benchmarkButton;
  platform::CEdit m_statusEdit;
  platform::CEdit m_vendorDeviceEdit;
  platform::CEdit m_cpuScoreEdit;

  BenchmarkStages m_stages;
  RunSession m_session;
  ConditionsProbe m_probe;  // the machine, read for the run's record
  std::unique_ptr<ResultsWindow> m_resultsWindow;
  bool m_resultsStale = false;  // notes came since the Results window was drawn
  bool m_stopAsked = false;     // Stop was asked during the run going on
  // How many whole runs the next Benchmark makes, as a set: the Results
  // window's count; the dialog's own Benchmark makes one.
  int m_runsAsked = 1;
  // One whole run; true when it was stopped.
  bool RunOnce(const std::optional<Repetition>& repetition);
  // The ids of the kept runs the window's list shows, in its order.
  std::vector<int64_t> m_listedRuns;
  // The lines comparing the shown run with the chosen kept run, as last drawn.
  std::vector<std::string> m_against;
  // A failure's message box, owned by `from` when it is up, else by the
  // dialog.
  void ShowError(ResultsWindow* from, const WString& text);
  // When the Results window's headline was last drawn.
  int32_t m_headlineMs = 0;
  // The menu's Keep and Save say which run they act on.
  void UpdateRunActions();
};

// Where a minimised window draws its icon: centred, in signed integer
// arithmetic that truncates toward zero.
struct IconPosition {
  int x;
  int y;
};
IconPosition MinimizedIconPosition(int width, int height, int cx, int cy);

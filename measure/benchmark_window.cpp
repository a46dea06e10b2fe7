/*
 * Shows a stage's score or failure to the user and sends the same outcome on as a note, so that
 * what is seen and what is recorded come from one call.
 */
#include "measure/benchmark_window.h"

#include <cmath>

#include "platform/system/text.h"
#include "res/resource.h"

std::atomic<int32_t> g_StopRequested{0};
std::atomic<int32_t> g_AbandonRequested{0};

void DrainPendingMessages(BenchmarkWindow& window) {
  while (window.DispatchPendingMessages()) {
  }
}

void ShowScore(BenchmarkWindow& window, int box, double score, const ScoreBasis& basis) {
  WString text;
  bool single = false;  // N/A carries no letter
  if (std::isnan(score)) {
    text = u"N/A";
  } else {
    // Truncation toward zero; the clamp only keeps the conversion defined.
    const double clamped = std::fmax(-2147483648.0, std::fmin(score, 2147483647.0));
    // 1234.9 becomes 1234, shown as S1234 or M1234. OnBenchmark keeps the box disabled while the
    // stages run, so it still tells the run's mode.
    const auto value = static_cast<int32_t>(clamped);
    single = window.GetCheck(IDC_SINGLETHREADED) != 0;
    text = platform::Format(single ? u"S%ld" : u"M%ld", value);
  }
  window.SetWindowText(box, text);
  window.UpdateWindow(box);
  // The note carries the score unclamped and with its fraction, beside the text shown.
  window.Note(ScoreMade{box == IDC_GPU_SCORE ? Stage::kGpu : Stage::kCpu, score, text, basis, single});
}

void ReportStageFailure(BenchmarkWindow& window, Stage stage, std::u16string_view text,
                        std::u16string_view caption) {
  // Noted first, since the message box below is modal and holds this call until answered.
  window.Note(StageFailed{stage, WString(text), WString(caption)});
  if (g_StopRequested.load(std::memory_order_relaxed) != 0) {
    window.SetWindowText(IDC_STATUS, platform::Widen(StageLabel(stage)) + u": " + WString(text));
    window.UpdateWindow(IDC_STATUS);
    return;
  }
  window.MessageBox(text, caption, MB_OK);
}

// Runs a test's script inside a dialog's modal loop, and makes sure the
// dialog ends whatever the script does: a failed ASSERT_* returns from the
// script, an exception leaves it, a window nobody answers stalls it. None of
// these may leave the test binary waiting for ctest's timeout.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dialogs/dialog.h"
#include "res/resource.h"

namespace scripted {

// The name of the test running now, for messages from any thread.
inline std::string CurrentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info == nullptr ? std::string("(no test)") : std::string(info->test_suite_name()) + "." + info->name();
}

// Counts what shows a script moving on: input delivered to a window, a
// window shown or hidden. Timers and paints are not progress: a nested loop
// that nobody answers keeps turning on those alone.
class InputCounter : public QObject {
 public:
  InputCounter() { QCoreApplication::instance()->installEventFilter(this); }
  ~InputCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  uint64_t Count() const { return count_.load(std::memory_order_relaxed); }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::Shortcut:
      case QEvent::Close:
        count_.fetch_add(1, std::memory_order_relaxed);
        break;
      case QEvent::Show:
      case QEvent::Hide:
        if (receiver->isWidgetType() && static_cast<QWidget*>(receiver)->isWindow()) {
          count_.fetch_add(1, std::memory_order_relaxed);
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  std::atomic<uint64_t> count_{0};
};

// Watches a scripted dialog from a thread of its own. When `progress` reads
// the same for `limit`, it fails the test by name and asks the UI thread to
// `rescue` (close every window). Should the UI thread not take that within
// another `limit`, it is blocked for good: the process ends, naming the test.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds limit, std::function<uint64_t()> progress, std::function<void()> rescue)
      : limit_(limit), progress_(std::move(progress)), rescue_(std::move(rescue)), test_(CurrentTestName()) {
    thread_ = std::thread([this] { Watch(); });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  bool Fired() const { return fired_.load(); }

 private:
  void Watch() {
    using Clock = std::chrono::steady_clock;
    const auto step = std::max(limit_ / 20, std::chrono::milliseconds(10));
    uint64_t seen = progress_();
    auto since = Clock::now();
    std::unique_lock lock(mutex_);
    while (!stop_) {
      wake_.wait_for(lock, step);
      if (stop_) return;
      const uint64_t now = progress_();
      if (now != seen) {
        seen = now;
        since = Clock::now();
        continue;
      }
      if (Clock::now() - since < limit_) continue;
      fired_ = true;
      ADD_FAILURE() << "watchdog: " << test_ << " made no progress for " << limit_.count()
                    << " ms; its windows were closed";
      QMetaObject::invokeMethod(QCoreApplication::instance(), rescue_, Qt::QueuedConnection);
      if (wake_.wait_for(lock, limit_, [this] { return stop_; })) return;
      std::fprintf(stderr, "watchdog: %s is still stuck %lld ms after its windows were closed; ending the tests\n",
                   test_.c_str(), static_cast<long long>(limit_.count()));
      std::fflush(stderr);
      std::_Exit(3);
    }
  }

  const std::chrono::milliseconds limit_;
  const std::function<uint64_t()> progress_;
  const std::function<void()> rescue_;
  const std::string test_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// Closes every window up but `main`, innermost first, then ends `dialog`.
inline void CloseEverything(platform::CDialog& dialog, QWidget* main) {
  for (int pass = 0; pass < 8; ++pass) {
    bool closed = false;
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != main) {
      if (auto* d = qobject_cast<QDialog*>(modal)) {
        d->reject();
      } else {
        modal->close();
      }
      closed = true;
    }
    if (QWidget* popup = QApplication::activePopupWidget()) {
      popup->close();
      closed = true;
    }
    if (!closed) break;
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == main || !w->isVisible()) continue;
    if (auto* d = qobject_cast<QDialog*>(w)) {
      d->reject();
    } else {
      w->hide();
    }
  }
  if (main != nullptr && main->isVisible()) dialog.platform::CDialog::EndDialog(IDCANCEL);
}

struct Options {
  // How long a script may go without progress before the watchdog fails it.
  std::chrono::milliseconds limit{60'000};
  // Progress besides input and windows: a run's launches, its clocks.
  std::function<uint64_t()> progress;
  // Before the windows close on a stall: what stops a run going on.
  std::function<void()> stop;
};

// Opens `dialog`, runs `script` at the first turn of its modal loop and
// returns the dialog's result. A script is expected to end the dialog; one
// that returns (or fails) with it still up has it ended here, with every
// window it opened, and the test fails saying so unless it already failed.
inline int Run(platform::CDialog& dialog, std::function<void()> script, Options options = {}) {
  InputCounter input;
  auto progress = [&input, more = options.progress] { return input.Count() + (more ? more() : 0); };
  // The rescue is queued from the watchdog's thread: it may run after Run
  // has returned, when it has nothing left to close.
  auto running = std::make_shared<bool>(true);
  auto rescue = [&dialog, stop = options.stop, running] {
    if (!*running) return;
    if (stop) stop();
    CloseEverything(dialog, static_cast<QWidget*>(dialog.NativeControl(0)));
  };
  Watchdog watchdog(options.limit, progress, rescue);
  platform::CDialog::PostTask([&dialog, script = std::move(script)] {
    if (auto* shown = static_cast<QWidget*>(dialog.NativeControl(0)); shown != nullptr) {
      shown->activateWindow();
      QApplication::setActiveWindow(shown);
    }
    try {
      script();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the script threw: " << e.what();
    } catch (...) {
      ADD_FAILURE() << "the script threw";
    }
    // Looked up again: the script may have ended the dialog.
    auto* main = static_cast<QWidget*>(dialog.NativeControl(0));
    if (main == nullptr || !main->isVisible()) return;
    if (::testing::Test::HasFailure()) {
      CloseEverything(dialog, main);
      return;
    }
    // What the script left queued (a close kept for later, say) runs first.
    platform::CDialog::PostTask([&dialog] {
      auto* window = static_cast<QWidget*>(dialog.NativeControl(0));
      if (window == nullptr || !window->isVisible()) return;
      ADD_FAILURE() << "the script returned with the dialog up; it was ended";
      CloseEverything(dialog, window);
    });
  });
  const int result = dialog.DoModal();
  *running = false;
  return result;
}

}  // namespace scripted

// The dialog layer on Qt, run headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dialogs/dialog.h"
#include "res/resource.h"

namespace {

using namespace platform;

// Drives a small modal dialog without a user. A script posted while the dialog initialises sets
// and reads back its controls, then sends Go, whose handler lets Quit end the dialog before it has
// returned itself. The text of control 1007 carries state between the steps: empty before Go,
// "after" once its handler is nearly done, so two flags can prove the order. The dialog tests
// share one application object; the display test needs none and only varies the environment.
constexpr ControlTemplate kControls[] = {
    {IDOK, ControlClass::kButton, u"Go", kDefPushButton | kTabStop, 10, 10, 50, 14},
    {IDCANCEL, ControlClass::kButton, u"Quit", kPushButton | kTabStop, 10, 30, 50, 14},
    {1002, ControlClass::kButton, u"Single", kAutoCheckBox | kTabStop, 10, 50, 80, 10},
    {1007, ControlClass::kEdit, u"", kReadOnly | kNoBorder, 10, 64, 80, 12},
    {1000, ControlClass::kProgress, u"", kSmooth | kBorder, 10, 80, 80, 12},
};
constexpr DialogTemplate kTemplate{1, u"Test", 0, 0, 120, 100, u"MS Shell Dlg", 8, false, false, kControls};

// Runs a script from inside the modal loop, then records what a click on
// "Quit" does while a handler is still running.
class ScriptDialog : public CDialog {
 public:
  ScriptDialog() : CDialog(kTemplate, nullptr) {}
  std::function<void(ScriptDialog&)> script;
  bool openAfterEnd = false;
  bool destroyed = false;

  void OnGo() {
    // A long handler: Quit arrives at its drain and ends the dialog, which
    // must stay open until this handler returns.
    PostTask([this] { SendCommand(IDCANCEL, kClicked); });
    // Drains until nothing is left, so Quit's EndDialog has already run when the loop exits.
    while (DispatchPendingEvents()) {
    }
    // The script emptied 1007 before sending Go, so an empty text and a live native control
    // together show that the window outlived EndDialog.
    openAfterEnd = GetWindowText(1007) == u"" && NativeControl(1007) != nullptr;
    SetWindowText(1007, u"after");
  }
  void OnQuitClicked() { EndDialog(IDCANCEL); }
  // Runs on the destroy message. Finding "after" proves two things: OnGo ran to its end first, and
  // the controls can still be read at this point.
  void OnDestroyed() {
    destroyed = GetWindowText(1007) == u"after";
  }

 protected:
  bool OnInitDialog() override {
    CDialog::OnInitDialog();
    // Posted rather than called, so the script runs inside the modal loop and not while the dialog
    // is still being set up.
    PostTask([this] { script(*this); });
    return true;
  }
  std::span<const MessageMapEntry> GetMessageMap() const override {
    // Static because the returned span only points at the entries; a local array would be gone
    // once the function returns.
    static const MessageMapEntry map[] = {
        OnCommand(IDOK, kClicked, &ScriptDialog::OnGo),
        OnCommand(IDCANCEL, kClicked, &ScriptDialog::OnQuitClicked),
        OnMessage(Message::kDestroy, &ScriptDialog::OnDestroyed),
    };
    return map;
  }
};

class DialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt keeps referring to argc and argv for as long as the application lives, so they must
    // outlast this function.
    static int argc = 1;
    static char arg0[] = "dialog_test";
    static char* argv[] = {arg0, nullptr};
    app_ = new Application(argc, argv);
  }
  static void TearDownTestSuite() { delete app_; }
  static Application* app_;
};
Application* DialogTest::app_ = nullptr;

TEST_F(DialogTest, DrainRunsPendingTasksAndNeverWaits) {
  int ran = 0;
  CDialog::PostTask([&] { ++ran; });
  // The inner task is queued only while the outer one runs. A total of 1 + 10 = 11 shows the loop
  // also picked up work added during the drain.
  CDialog::PostTask([&] { CDialog::PostTask([&] { ran += 10; }); });
  while (CDialog::DispatchPendingEvents()) {
  }
  EXPECT_EQ(ran, 11);
  // Nothing pending: returns false at once rather than waiting.
  EXPECT_FALSE(CDialog::DispatchPendingEvents());
}

TEST_F(DialogTest, ControlsAndEndingInsideARunningHandler) {
  ScriptDialog dlg;
  dlg.script = [](ScriptDialog& d) {
    d.SetWindowText(1007, u"GPU: running 2%");
    d.UpdateWindow(1007);
    EXPECT_EQ(d.GetWindowText(1007), u"GPU: running 2%");
    d.EnableWindow(IDOK, false);
    EXPECT_FALSE(d.IsWindowEnabled(IDOK));
    d.EnableWindow(IDOK, true);
    EXPECT_EQ(d.GetCheck(1002), 0);
    d.SetCheck(1002, 1);
    EXPECT_NE(d.GetCheck(1002), 0);
    d.SetPos(1000, 0);
    d.SetRange32(1000, 0, 50);
    d.SetPos(1000, 49);
    EXPECT_EQ(d.GetPos(1000), 49);
    d.SetWindowText(1007, u"");
    d.SendCommand(IDOK, kClicked);
  };
  // The result is the one OnQuitClicked passed to EndDialog, although the command the script sent
  // was Go.
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(dlg.openAfterEnd);
  EXPECT_TRUE(dlg.destroyed);  // the handler finished before the window went
}

}  // namespace

namespace {

TEST(Display, OpenOnlyWhereOneListens) {
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved;
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(name);
    // Copied before unsetenv, which may invalidate getenv's pointer; the flag tells an unset
    // variable from an empty one.
    saved.push_back({name, v ? v : "", v != nullptr});
    unsetenv(name);
  }
  EXPECT_FALSE(platform::Application::CanOpenDisplay());
  setenv("DISPLAY", ":4242", 1);  // nobody listens there
  EXPECT_FALSE(platform::Application::CanOpenDisplay());
  setenv("WAYLAND_DISPLAY", "wayland-4242", 1);
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  EXPECT_FALSE(platform::Application::CanOpenDisplay());
  // The offscreen platform needs no display server, so the dead addresses set above no longer
  // matter.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  EXPECT_TRUE(platform::Application::CanOpenDisplay());
  for (const Saved& s : saved) {
    if (s.set) {
      setenv(s.name, s.value.c_str(), 1);
    } else {
      unsetenv(s.name);
    }
  }
}

}  // namespace

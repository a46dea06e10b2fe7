// A modal dialog built from a template, with message maps, on Qt Widgets.
#pragma once

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/clock.h"
#include "platform/dialogs/dialog_template.h"
#include "platform/system/text.h"

namespace platform {

// Notification codes of WM_COMMAND.
enum Notification : int { kClicked = 0, kSelChange = 1, kEditChange = 5 };

enum class Message { kCommand, kSysCommand, kPaint, kQueryDragIcon, kDestroy };

constexpr int kComboError = -1;  // no selection
constexpr int kUnchecked = 0;
constexpr int kChecked = 1;

class CDialog;

// An icon of the program's resources, by number.
struct Icon {
  int id = 0;
  explicit operator bool() const { return id != 0; }
};

// A font made for controls; an empty one leaves the control's font alone.
class CFont {
 public:
  CFont() = default;
  ~CFont();
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;
  // Size in tenths of a point.
  bool CreatePointFont(int tenths, std::u16string_view face);
  void DeleteObject();
  bool IsNull() const { return handle_ == nullptr; }
  void* Handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// The help key. A dialog sends the command ID_HELP for it, which the
// application's map may give to CWinApp::OnHelp.
constexpr std::u16string_view kHelpKey = u"F1";

// Items added to a dialog's window menu. Linux offers no window menu to
// programs, so the items show in the dialog's context menu instead, each
// optionally on a key, and run through the same system-command path.
class SystemMenu {
 public:
  enum Flags : unsigned { kString = 0x0, kGrayed = 0x1, kSeparator = 0x800 };
  void AppendMenu(unsigned flags, unsigned id = 0, std::u16string_view text = {},
                  std::u16string_view shortcut = {});
  // A grayed item shows but neither it nor its key does anything.
  void EnableMenuItem(unsigned id, bool enable);
  void SetMenuItemText(unsigned id, std::u16string_view text);
  bool IsEnabled(unsigned id) const;

  struct Item {
    unsigned flags;
    unsigned id;
    WString text;
    WString shortcut;
  };
  const std::vector<Item>& Items() const { return items_; }

 private:
  std::vector<Item> items_;
};

struct MessageMapEntry {
  Message message;
  int id;
  int code;
  void (CDialog::*handler)() = nullptr;
  void (CDialog::*sysHandler)(unsigned, intptr_t) = nullptr;
  Icon (CDialog::*iconHandler)() = nullptr;
};

// Helpers that make message-map entries of a derived dialog.
template <class D>
constexpr MessageMapEntry OnCommand(int id, int code, void (D::*fn)()) {
  return {Message::kCommand, id, code, static_cast<void (CDialog::*)()>(fn)};
}
template <class D>
constexpr MessageMapEntry OnMessage(Message m, void (D::*fn)()) {
  return {m, 0, 0, static_cast<void (CDialog::*)()>(fn)};
}
template <class D>
constexpr MessageMapEntry OnSysCommandEntry(void (D::*fn)(unsigned, intptr_t)) {
  return {Message::kSysCommand, 0, 0, nullptr, static_cast<void (CDialog::*)(unsigned, intptr_t)>(fn)};
}
template <class D>
constexpr MessageMapEntry OnQueryDragIconEntry(Icon (D::*fn)()) {
  return {Message::kQueryDragIcon, 0, 0, nullptr, nullptr, static_cast<Icon (CDialog::*)()>(fn)};
}

// Dialog units to pixels for a font, the way the classic dialog manager
// computes them: the horizontal unit from the average width of A-Z and a-z,
// the vertical unit from the font's height.
struct DialogUnits {
  int baseX;
  int baseY;
  int ToPixelsX(int units) const { return (units * baseX + 2) / 4; }
  int ToPixelsY(int units) const { return (units * baseY + 4) / 8; }
};

class CDialog {
 public:
  CDialog(const DialogTemplate& tmpl, CDialog* parent);
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Creates the window, runs OnInitDialog and the modal loop, destroys the
  // window (OnDestroy) and returns the result given to EndDialog; -1 when no
  // window could be opened.
  int DoModal();

  // Ends the modal loop once the running handler has returned to it.
  void EndDialog(int result);

  // Control operations; id 0 is the dialog window itself.
  void SetWindowText(int id, std::u16string_view text);
  WString GetWindowText(int id) const;
  void UpdateWindow(int id);
  void EnableWindow(int id, bool enable);
  bool IsWindowEnabled(int id) const;
  void SetFont(int id, const CFont& font);
  void SetIcon(Icon icon, bool big);
  int GetCheck(int id) const;
  void SetCheck(int id, int state);
  void SetRange32(int id, int lower, int upper);
  void SetPos(int id, int pos);
  int GetPos(int id) const;
  void ComboClear(int id);
  int ComboAddString(int id, std::u16string_view text);
  int ComboSetCurSel(int id, int index);
  int ComboGetCurSel(int id) const;
  void SetFocus(int id);
  // The control with the keyboard focus: its id, 0 for the dialog itself,
  // -1 where the focus is in no part of this dialog.
  int GetFocus() const;
  // Says `text` to a screen reader once, wherever the focus is.
  void Announce(std::u16string_view text);
  int MessageBox(std::u16string_view text, std::u16string_view caption, unsigned type);
  // What a screen reader calls control `id`; its value is read as shown.
  void SetAccessibleName(int id, std::u16string_view name);
  // Grey text an empty field shows until something is typed or chosen; a
  // screen reader hears it as the field's description.
  void SetCueBanner(int id, std::u16string_view text);
  // A key that presses button `id`, or moves the focus to any other
  // control: "Alt+B".
  void SetShortcutKey(int id, std::u16string_view key);
  // A text shown on progress bar `id`, as "Done" once a run has ended;
  // none for "".
  void SetProgressText(int id, std::u16string_view text);
  // A small warning mark beside control `id`, its tooltip `text`; none for "".
  void SetWarningMark(int id, std::u16string_view text);
  // Asks where to save a file, suggesting `name`; empty when the user
  // cancels. `filter` as "JSON files (*.json)".
  WString AskSaveFileName(std::u16string_view caption, std::u16string_view name, std::u16string_view filter);
  SystemMenu* GetSystemMenu(bool revert);
  bool IsIconic() const;
  // Painting, only inside a paint handler: the icon's background is erased
  // first, as for a minimised window.
  void EraseIconBackground();
  void DrawIcon(Icon icon, int x, int y);
  // Client rectangle size in pixels.
  int ClientWidth() const;
  int ClientHeight() const;

  // Runs the handlers of all pending window-system events without waiting.
  // Returns false when nothing was pending.
  static bool DispatchPendingEvents();
  // Queues `task` to run on the UI thread as a message of its own.
  static void PostTask(std::function<void()> task);
  // Runs `work` on a thread of its own, handling events until it has
  // finished; work that cannot get a thread runs here. Once the main
  // window has ended, work still running a quit patience (1 s) later,
  // whether it was running then or started since, is stuck where nothing
  // can stop it (a hung device): the process ends then, without it and
  // without waiting on anything at exit.
  static void RunOffThread(const std::function<void()>& work, const std::function<void()>& meanwhile = {});
  static void SetQuitPatience(std::chrono::milliseconds patience);
  // Whether the main window (a dialog without an owner) has ended: the
  // program is on its way out, and shows no more boxes.
  static bool MainWindowEnded();
  // Handles events for `ms` milliseconds.
  static void WaitAnswering(uint32_t ms);

  // Sends a message as the window system would: through the message map,
  // then the default handling.
  void SendCommand(int id, int code);
  void SendSysCommand(unsigned id, intptr_t lparam);

  // The widget behind a control, for tests and for the Qt side only.
  void* NativeControl(int id) const;

 protected:
  virtual std::span<const MessageMapEntry> GetMessageMap() const { return {}; }
  virtual void DoDataExchange(class CDataExchange& dx);
  // Calls DoDataExchange, which binds control members.
  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  // Default handling of messages that the map does not take.
  void DefaultSysCommand(unsigned id, intptr_t lparam);
  void DefaultPaint();
  void DefaultDestroy();

 private:
  friend struct DialogAccess;
  struct Impl;
  std::unique_ptr<Impl> impl_;

  void Dispatch(Message m, int id, int code);
  bool HandlePaint();
};

class CDataExchange {
 public:
  explicit CDataExchange(CDialog* dialog) : dialog_(dialog) {}
  CDialog* Dialog() const { return dialog_; }

 private:
  CDialog* dialog_;
};

// A control of a dialog, bound by number.
class CWnd {
 public:
  void Attach(CDialog* dialog, int id) {
    dialog_ = dialog;
    id_ = id;
  }
  CDialog* Dialog() const { return dialog_; }
  void SetWindowText(std::u16string_view text) { dialog_->SetWindowText(id_, text); }
  WString GetWindowText() const { return dialog_->GetWindowText(id_); }
  void UpdateWindow() { dialog_->UpdateWindow(id_); }
  void EnableWindow(bool enable) { dialog_->EnableWindow(id_, enable); }
  void SetFont(const CFont& font) { dialog_->SetFont(id_, font); }

 protected:
  CDialog* dialog_ = nullptr;
  int id_ = 0;
};

class CButton : public CWnd {
 public:
  int GetCheck() const { return dialog_->GetCheck(id_); }
};

class CEdit : public CWnd {};

class CProgressCtrl : public CWnd {
 public:
  void SetRange32(int lower, int upper) { dialog_->SetRange32(id_, lower, upper); }
  void SetPos(int pos) { dialog_->SetPos(id_, pos); }
};

class CComboBox : public CWnd {
 public:
  // Deletes the selected text of the edit field.
  void Clear() { dialog_->ComboClear(id_); }
  int AddString(std::u16string_view text) { return dialog_->ComboAddString(id_, text); }
  int SetCurSel(int index) { return dialog_->ComboSetCurSel(id_, index); }
  int GetCurSel() const { return dialog_->ComboGetCurSel(id_); }
  // The parent window is the dialog; focusing it moves focus off the box.
  void FocusParent() { dialog_->SetFocus(0); }
};

inline void DDX_Control(CDataExchange& dx, int id, CWnd& control) { control.Attach(dx.Dialog(), id); }

class CWinApp;

// An entry of the application's message map: a command and its handler.
struct AppMessageMapEntry {
  int id;
  void (CWinApp::*handler)();
};
template <class A>
constexpr AppMessageMapEntry OnAppCommand(int id, void (A::*fn)()) {
  return {id, static_cast<void (CWinApp::*)()>(fn)};
}

// The application object of the program. Commands a dialog's map leaves
// out go to its map next.
class CWinApp {
 public:
  // There is one, made before the program's entry runs; `appName` none:
  // the program's own.
  explicit CWinApp(const char16_t* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;
  virtual std::span<const AppMessageMapEntry> GetMessageMap() const { return {}; }
  virtual bool InitInstance() { return true; }
  Icon LoadIcon(int id) const { return Icon{id}; }
  // The UI thread is the one that runs the application.
  void SetThreadPriority(ThreadPriority priority) { SetCurrentThreadPriority(priority); }
  // Help for the main window: the item its window menu puts on F1, the
  // help key, as the menu shows it; nothing where there is none.
  void OnHelp();
  CDialog* m_pMainWnd = nullptr;

 private:
  friend class CDialog;
  // Runs command `id` through the application object's map; false where
  // there is no such object, or its map leaves the command out.
  static bool RouteCommand(int id);
};

// The string `id` of the program's string table; false when it has none.
bool LoadString(int id, WString* text);

// The toolkit. One per process.
class Application {
 public:
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  // False when no display could be opened.
  static bool CanOpenDisplay();
};

// Size of a standard (big) icon in pixels.
int SystemIconSize();

}  // namespace platform

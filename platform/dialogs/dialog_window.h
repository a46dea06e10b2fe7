// What the dialog's source files share: text and font conversion, the window
// class, the dialog's private state and the control factory. Qt stays here.
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <QIcon>
#include <QPointer>
#include <QString>

#include <map>

#include "platform/dialogs/dialog.h"
#include "platform/dialogs/toolkit_text.h"
#include "res/resource.h"

class QPushButton;

namespace platform {

// A template's font; "MS Shell Dlg" is the desktop's sans serif.
QFont DialogFont(std::u16string_view face, int points);
// The program's icon `id` at every size it carries.
QIcon LoadQIcon(int id);

class DialogWindow : public QDialog {
 public:
  DialogWindow(CDialog* owner, QWidget* parent) : QDialog(parent), owner_(owner) {}

  void reject() override { owner_->SendCommand(IDCANCEL, kClicked); }
  void accept() override { owner_->SendCommand(IDOK, kClicked); }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  CDialog* owner_;
};

struct DialogAccess {
  static bool Paint(CDialog* d) { return d->HandlePaint(); }
  static CDialog::Impl* Impl(CDialog* d) { return d->impl_.get(); }
};

struct CDialog::Impl {
  const DialogTemplate& tmpl;
  CDialog* parent;
  DialogWindow* window = nullptr;
  std::map<int, QWidget*> controls;
  QEventLoop* loop = nullptr;
  int result = 0;
  bool ended = false;
  bool menuQueried = false;
  SystemMenu menu;
  DialogUnits units{1, 1};
  QIcon bigIcon;
  QIcon smallIcon;
  int iconId = 0;

  Impl(const DialogTemplate& t, CDialog* p) : tmpl(t), parent(p) {}

  QWidget* Control(int id) const {
    if (id == 0) return window;
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
  }
};

// While a window it owns is up (an owned dialog, a message box), a dialog
// takes no input, as a disabled owner takes none; a request to close it is
// kept and carried out once the owned window is gone, where the window
// system would drop it.
class OwnerBlock : public QObject {
 public:
  OwnerBlock(CDialog* owner, QWidget* ownerWindow);
  ~OwnerBlock() override;

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override;

 private:
  CDialog* owner_;
  QPointer<QWidget> window_;
  bool closePending_ = false;
};

// The widget of one template control, placed and wired to `owner`'s
// commands; `defaultButton` receives a default push button.
QWidget* CreateControl(CDialog* owner, const ControlTemplate& c, QWidget* parent,
                       const DialogUnits& u, QPushButton** defaultButton);

}  // namespace platform

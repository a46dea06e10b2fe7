// The dialog's controls: fonts and menus, one widget factory per control
// kind, and the operations the program calls on controls.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QAbstractItemView>
#include <QEventLoop>
#include <QFileDialog>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>
#include <optional>

#include "platform/dialogs/announcer.h"
#include "platform/dialogs/dialog_window.h"
#include "platform/system/resources.h"
#include "res/dialogs.h"
#include "res/resource.h"

namespace platform {

// The length is passed along, so the view needs no terminating zero.
QString ToQ(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

WString FromQ(const QString& s) { return s.toStdU16String(); }

// "&About" marks a mnemonic on Windows and in Qt alike; only SS_NOPREFIX
// statics show the ampersand.
QFont DialogFont(std::u16string_view face, int points) {
  QFont font;
  // These two Windows face names are mapped to the generic sans serif family; other names go to Qt
  // as they are.
  if (face == u"MS Shell Dlg" || face == u"MS Shell Dlg 2") {
    font = QFont(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
  } else {
    font = QFont(ToQ(face));
  }
  font.setPointSize(points);
  return font;
}

// Gathers the sizes the resources hold for this id into one icon, from which Qt picks the best fit
// when drawing. A size that is absent or fails to decode is skipped, so an id with no usable image
// gives a null icon.
QIcon LoadQIcon(int id) {
  QIcon icon;
  for (const char* type : {"ICON16", "ICON32", "ICON48", "ICON64", "ICON128", "ICON256"}) {
    const auto bytes = FindResource(id, type);
    QPixmap pixmap;
    if (!bytes.empty() && pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size()), "PNG")) {
      icon.addPixmap(pixmap);
    }
  }
  return icon;
}

// ---- fonts and menus ------------------------------------------------------

CFont::~CFont() { DeleteObject(); }

// The size comes in tenths of a point: 85 gives 8.5. DialogFont takes whole points, hence the
// placeholder 1 that the next line replaces. The CFont owns the new QFont, and an earlier one is
// freed first.
bool CFont::CreatePointFont(int tenths, std::u16string_view face) {
  DeleteObject();
  auto* font = new QFont(DialogFont(face, 1));
  font->setPointSizeF(tenths / 10.0);
  handle_ = font;
  return true;
}

void CFont::DeleteObject() {
  delete static_cast<QFont*>(handle_);
  // Cleared so that the destructor or a second call does not delete the font twice.
  handle_ = nullptr;
}

void SystemMenu::AppendMenu(unsigned flags, unsigned id, std::u16string_view text,
                            std::u16string_view shortcut) {
  // The texts are copied, so the caller's views may end after the call.
  items_.push_back({flags, id, WString(text), WString(shortcut)});
}

// Takes effect without touching any open widget: the context menu is built from these items each
// time it opens, and a shortcut asks IsEnabled when its key is pressed.
void SystemMenu::EnableMenuItem(unsigned id, bool enable) {
  for (Item& item : items_) {
    if (item.id == id) item.flags = enable ? (item.flags & ~kGrayed) : (item.flags | kGrayed);
  }
}

void SystemMenu::SetMenuItemText(unsigned id, std::u16string_view text) {
  for (Item& item : items_) {
    if (item.id == id) item.text = WString(text);
  }
}

bool SystemMenu::IsEnabled(unsigned id) const {
  for (const Item& item : items_) {
    if (item.id == id) return !(item.flags & kGrayed);
  }
  // An id that is not in the menu counts as disabled, so its command is not sent.
  return false;
}

// ---- one factory per control kind ---------------------------------------------

namespace {

// The style bits are tested in order: group box, then check box, and whatever remains is a push
// button. `*defaultButton` is written just for a button with the default style, so the caller sets
// it to null beforehand; if several have the style, the last one made wins.
QWidget* MakeButton(CDialog* owner, const ControlTemplate& c, QWidget* parent,
                    QPushButton** defaultButton) {
  const QString text = c.text ? ToQ(c.text) : QString();
  const int id = c.id;
  if (c.style & kGroupBox) {
    auto* box = new QGroupBox(text, parent);
    // The box is a sibling of the controls it surrounds, not their parent, so it lets mouse events
    // through.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    return box;
  }
  if (c.style & kAutoCheckBox) {
    auto* check = new QCheckBox(text, parent);
    // clicked comes from the user's action and not from setCheckState, so SetCheck does not send
    // the dialog a command.
    QObject::connect(check, &QCheckBox::clicked, parent, [owner, id] { owner->SendCommand(id, kClicked); });
    return check;
  }
  auto* button = new QPushButton(text, parent);
  // Enter presses the focused push button; elsewhere, the default one.
  button->setAutoDefault(true);
  if (c.style & kDefPushButton) {
    button->setDefault(true);
    *defaultButton = button;
  }
  QObject::connect(button, &QPushButton::clicked, parent, [owner, id] { owner->SendCommand(id, kClicked); });
  return button;
}

QWidget* MakeStatic(const ControlTemplate& c, QWidget* parent, const DialogUnits& u) {
  if (c.style & kIconImage) {
    auto* label = new QLabel(parent);
    // The picture follows the template's height but stops at 48 pixels: a control 60 pixels high
    // still gets a 48 pixel icon.
    const int side = u.ToPixelsY(c.cy);
    label->setPixmap(LoadQIcon(c.iconId).pixmap(std::min(side, 48)));
    return label;
  }
  auto* label = new QLabel(c.text ? ToQ(c.text) : QString(), parent);
  // Text with angle brackets in it is shown literally instead of being taken for rich text.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(((c.style & kTextCenter) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
  return label;
}

// A read-only field reached by Tab shows its text unselected: a screen
// reader then reads the text, not "selected".
class NoSelectionOnFocus : public QObject {
 public:
  explicit NoSelectionOnFocus(QLineEdit* edit) : QObject(edit) { edit->installEventFilter(this); }

 protected:
  // Sees the focus event before the field does. The deselection is therefore queued, to run once
  // the field has handled the event, and the false returned lets that handling go on. The field is
  // also the context of the queued call, which lapses if the field is destroyed first.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) {
      auto* edit = static_cast<QLineEdit*>(watched);
      // After the field's own handling, which selects all.
      QMetaObject::invokeMethod(
          edit, [edit] {
            if (edit->hasSelectedText()) edit->deselect();
          },
          Qt::QueuedConnection);
    }
    return false;
  }
};

QWidget* MakeEdit(const ControlTemplate& c, QWidget* parent) {
  auto* edit = new QLineEdit(c.text ? ToQ(c.text) : QString(), parent);
  if (c.style & kReadOnly) {
    // Owned by the field through its parent pointer, so the result need not be kept.
    new NoSelectionOnFocus(edit);
    // Rewritten by the program, as often as every slice.
    KeepUpdatesCalm(edit);
  }
  edit->setReadOnly(c.style & kReadOnly);
  edit->setFrame(!(c.style & kNoBorder));
  if (c.style & kTextCenter) edit->setAlignment(Qt::AlignCenter);
  if (c.style & kNoBorder) {
    // A borderless read-only box reads as text on the dialog.
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  }
  return edit;
}

// Arrow keys in the opened list move the selection, and each move tells
// the dialog, as the list of a dialog's combo box does. Hovering does not.
class ComboKeys : public QObject {
 public:
  ComboKeys(QComboBox* combo, CDialog* owner, int id) : QObject(combo), combo_(combo), owner_(owner), id_(id) {
    // The list's view receives the keys while the list is open, so the filter sits there and not
    // on the combo box.
    combo->view()->installEventFilter(this);
    QObject::connect(combo, &QComboBox::highlighted, this, [this](int index) {
      // The filter has set byKey_ before the view acts on the key, so a highlight that arrives
      // with the flag set came from the keyboard. The flag is used up here, and a later highlight
      // caused by the mouse changes nothing.
      if (!byKey_) return;
      byKey_ = false;
      if (index == combo_->currentIndex()) return;
      // Selected before the command goes out, so that a handler asking ComboGetCurSel gets the new
      // row.
      combo_->setCurrentIndex(index);
      owner_->SendCommand(id_, kSelChange);
    });
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown:
        case Qt::Key_Home: case Qt::Key_End:
          byKey_ = true;
          break;
        default:
          break;
      }
    } else if (event->type() == QEvent::MouseMove) {
      // A key that moved nothing, such as Up on the first row, leaves the flag set; mouse movement
      // clears it before hovering highlights a row.
      byKey_ = false;
    }
    return false;
  }

 private:
  QComboBox* combo_;
  CDialog* owner_;
  int id_;
  bool byKey_ = false;
};

QWidget* MakeComboBox(CDialog* owner, const ControlTemplate& c, QWidget* parent) {
  const int id = c.id;
  auto* combo = new QComboBox(parent);
  // Without kDropDown there is no line edit, which is why lineEdit() is tested before use here and
  // in the operations below.
  combo->setEditable(c.style & kDropDown);
  // Enter on a typed text must not add that text to the list.
  combo->setInsertPolicy(QComboBox::NoInsert);
  // The template's height covers the opened list: 12 units for the box and 8 for each row. A
  // height of 92 gives (92 - 12) / 8 = 10 rows, and a height of 12 gives 0, raised to 1.
  combo->setMaxVisibleItems(std::max(1, (c.cy - 12) / 8));
  // activated and textEdited report what the user does. Changes made through ComboSetCurSel or
  // SetWindowText send no command, so a handler may call those without setting itself off again.
  QObject::connect(combo, &QComboBox::activated, parent, [owner, id] { owner->SendCommand(id, kSelChange); });
  if (combo->lineEdit()) {
    QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, parent,
                     [owner, id] { owner->SendCommand(id, kEditChange); });
  }
  // A long name shows its start; the whole of it is in the open list and
  // in the tooltip.
  combo->view()->setTextElideMode(Qt::ElideNone);
  combo->view()->setAccessibleName(QStringLiteral("Choices"));
  // Setting an entry's text leaves the cursor at its end, which would scroll a long name to its
  // tail.
  QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo] {
    if (combo->lineEdit()) combo->lineEdit()->setCursorPosition(0);
  });
  QObject::connect(combo, &QComboBox::currentTextChanged, combo,
                   [combo](const QString& text) { combo->setToolTip(text); });
  new ComboKeys(combo, owner, id);
  return combo;
}

QWidget* MakeProgress(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setTextVisible(false);
  // A groove, not the white of a box to type in, while it is empty.
  QPalette palette = bar->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window).darker(112));
  bar->setPalette(palette);
  bar->setRange(0, 100);
  bar->setValue(0);
  KeepUpdatesCalm(bar);
  return bar;
}

}  // namespace

// Makes the widget for one template entry, then places it, converting dialog units to pixels.
// Parent and coordinates are the window's for every kind, group boxes included, so nothing is
// placed relative to a box.
QWidget* CreateControl(CDialog* owner, const ControlTemplate& c, QWidget* parent,
                       const DialogUnits& u, QPushButton** defaultButton) {
  QWidget* widget = nullptr;
  switch (c.cls) {
    case ControlClass::kButton: widget = MakeButton(owner, c, parent, defaultButton); break;
    case ControlClass::kStatic: widget = MakeStatic(c, parent, u); break;
    case ControlClass::kEdit: widget = MakeEdit(c, parent); break;
    case ControlClass::kComboBox: widget = MakeComboBox(owner, c, parent); break;
    case ControlClass::kProgress: widget = MakeProgress(parent); break;
  }
  int height = u.ToPixelsY(c.cy);
  // A combo box's template height includes its opened list, so it cannot serve as the widget's
  // height. The style's own hint is used instead, with 12 units as the least.
  if (c.cls == ControlClass::kComboBox) height = std::max(widget->sizeHint().height(), u.ToPixelsY(12));
  widget->setGeometry(u.ToPixelsX(c.x), u.ToPixelsY(c.y), u.ToPixelsX(c.cx), height);
  // Without the tab stop style a control takes no focus from a click either.
  widget->setFocusPolicy((c.style & kTabStop) ? Qt::StrongFocus : Qt::NoFocus);
  // Behind its siblings, so that the frame does not cover the controls inside it.
  if (c.cls == ControlClass::kButton && (c.style & kGroupBox)) widget->lower();
  return widget;
}

namespace {

// `text` with its first `letter` (either case) marked as the mnemonic, so
// that it is drawn underlined; null when the text has none to mark.
std::optional<QString> Marked(const QString& text, const QString& key) {
  // Takes keys of the form Alt and one character, five characters in all. A text that already has
  // an ampersand is refused, since a second mark would compete with the first.
  if (!key.startsWith(QStringLiteral("Alt+")) || key.size() != 5 || text.contains(QLatin1Char('&'))) {
    return std::nullopt;
  }
  // The first match counts, even inside a word. "Save results" with "Alt+R" matches at 5 and
  // becomes "Save &results".
  const qsizetype at = text.indexOf(key.back(), 0, Qt::CaseInsensitive);
  if (at < 0) return std::nullopt;
  QString marked = text;
  marked.insert(at, QLatin1Char('&'));
  return marked;
}

// The text shown, without the mnemonic's mark.
QString Unmarked(QString text) {
  const qsizetype at = text.indexOf(QLatin1Char('&'));
  // "&Start" becomes "Start". A doubled ampersand, which stands for a literal one, and an
  // ampersand at the very end are left alone.
  if (at >= 0 && at + 1 < text.size() && text[at + 1] != QLatin1Char('&')) text.remove(at, 1);
  return text;
}

}  // namespace

// ---- control operations -----------------------------------------------------

void CDialog::SetWindowText(int id, std::u16string_view text) {
  // Id 0 addresses the dialog itself, whose text is the window title; other ids are tried against
  // the widget kinds in turn. An id without a widget is ignored.
  QWidget* w = impl_->Control(id);
  if (!w) return;
  const QString q = ToQ(text);
  if (id == 0) {
    w->setWindowTitle(q);
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    // The same text again is no change a screen reader should hear.
    if (e->text() == q) return;
    e->setText(q);
    // Shows the start of a text too long for the field, since setText leaves the cursor at the
    // end.
    e->setCursorPosition(0);
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    if (c->currentText() == q) return;
    // Replaces the text in the edit field but leaves the selected row as it is.
    c->setEditText(q);
    if (c->lineEdit()) c->lineEdit()->setCursorPosition(0);
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    // The same text again keeps the mnemonic marked on it.
    if (Unmarked(b->text()) != q) b->setText(q);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(q);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(q);
  }
}

WString CDialog::GetWindowText(int id) const {
  QWidget* w = impl_->Control(id);
  if (!w) return {};
  if (id == 0) return FromQ(w->windowTitle());
  if (auto* e = qobject_cast<QLineEdit*>(w)) return FromQ(e->text());
  if (auto* c = qobject_cast<QComboBox*>(w)) return FromQ(c->currentText());
  // The mark added by SetShortcutKey is taken off, so the caller reads back the text it set.
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return FromQ(Unmarked(b->text()));
  if (auto* l = qobject_cast<QLabel*>(w)) return FromQ(l->text());
  if (auto* g = qobject_cast<QGroupBox*>(w)) return FromQ(g->title());
  return {};
}

void CDialog::UpdateWindow(int id) {
  // repaint draws before returning, where update would wait for the event loop. A handler that is
  // still running can thus show its progress.
  if (QWidget* w = impl_->Control(id); w && w->isVisible()) w->repaint();
}

void CDialog::EnableWindow(int id, bool enable) {
  QWidget* w = impl_->Control(id);
  if (w == nullptr) return;
  // A control that loses its focus by being disabled leaves it with the
  // dialog itself, not with the next control.
  QWidget* focus = QApplication::focusWidget();
  // In an editable combo box the focus is on the inner line edit, hence the ancestor test. This
  // has to come before setEnabled, which would itself pass the focus on to the next control.
  if (!enable && impl_->window && focus && (focus == w || w->isAncestorOf(focus))) {
    impl_->window->setFocus(Qt::OtherFocusReason);
  }
  w->setEnabled(enable);
}

bool CDialog::IsWindowEnabled(int id) const {
  QWidget* w = impl_->Control(id);
  return w && w->isEnabled();
}

void CDialog::SetFont(int id, const CFont& font) {
  QWidget* w = impl_->Control(id);
  if (!w) return;
  // A null font puts the control back to the dialog's own font.
  w->setFont(font.IsNull() ? impl_->window->font() : *static_cast<QFont*>(font.Handle()));
}

void CDialog::SetIcon(Icon icon, bool big) {
  impl_->iconId = icon.id;
  const QIcon q = LoadQIcon(icon.id);
  (big ? impl_->bigIcon : impl_->smallIcon) = q;
  // Big and small icons go to the same window property, so the later call decides what the window
  // shows. With no window yet, the icon is kept in impl_, and a big one is still given to the
  // application.
  if (impl_->window) impl_->window->setWindowIcon(q);
  if (big && QApplication::instance()) QApplication::setWindowIcon(q);
}

int CDialog::GetCheck(int id) const {
  auto* c = qobject_cast<QCheckBox*>(impl_->Control(id));
  if (!c) return kUnchecked;
  switch (c->checkState()) {
    case Qt::Checked: return kChecked;
    // The third state is 2. SetCheck takes any value other than 0 and 1 for it. A control that is
    // no check box reads as unchecked.
    case Qt::PartiallyChecked: return 2;
    default: return kUnchecked;
  }
}

void CDialog::SetCheck(int id, int state) {
  if (auto* c = qobject_cast<QCheckBox*>(impl_->Control(id))) {
    c->setCheckState(state == 0 ? Qt::Unchecked : state == 1 ? Qt::Checked : Qt::PartiallyChecked);
  }
}

void CDialog::SetRange32(int id, int lower, int upper) {
  // Set the range before the position: SetPos clamps to the range in force, and Qt resets the bar
  // if its value falls outside a new range.
  if (auto* b = qobject_cast<QProgressBar*>(impl_->Control(id))) b->setRange(lower, upper);
}

void CDialog::SetPos(int id, int pos) {
  if (auto* b = qobject_cast<QProgressBar*>(impl_->Control(id))) {
    // Qt ignores a value outside the range, which would leave the bar where it was. Clamped, 250
    // on a bar from 0 to 100 shows as full.
    b->setValue(std::clamp(pos, b->minimum(), b->maximum()));
  }
}

int CDialog::GetPos(int id) const {
  auto* b = qobject_cast<QProgressBar*>(impl_->Control(id));
  return b ? b->value() : 0;
}

void CDialog::ComboClear(int id) {
  auto* c = qobject_cast<QComboBox*>(impl_->Control(id));
  // Only a selection is deleted; with none, nothing is.
  if (c && c->lineEdit() && c->lineEdit()->hasSelectedText()) c->lineEdit()->insert(QString());
}

int CDialog::ComboAddString(int id, std::u16string_view text) {
  auto* c = qobject_cast<QComboBox*>(impl_->Control(id));
  if (!c) return kComboError;
  // Adding to an empty editable box must not select the new entry.
  const QString edit = c->currentText();
  const int before = c->currentIndex();
  c->addItem(ToQ(text));
  c->setItemData(c->count() - 1, ToQ(text), Qt::ToolTipRole);
  // The open list as wide as its longest entry.
  const int wide = c->view()->sizeHintForColumn(0) + c->view()->verticalScrollBar()->sizeHint().width() + 8;
  c->view()->setMinimumWidth(std::max(wide, c->width()));
  if (before < 0) {
    c->setCurrentIndex(-1);
    c->setEditText(edit);
  }
  // The new entry's row: 0 for the first one added.
  return c->count() - 1;
}

int CDialog::ComboSetCurSel(int id, int index) {
  auto* c = qobject_cast<QComboBox*>(impl_->Control(id));
  if (!c) return kComboError;
  // An index outside the list, -1 included, clears the selection. The caller then gets
  // kComboError, even where clearing was the purpose.
  if (index < 0 || index >= c->count()) {
    c->setCurrentIndex(-1);
    return kComboError;
  }
  c->setCurrentIndex(index);
  return index;
}

int CDialog::ComboGetCurSel(int id) const {
  auto* c = qobject_cast<QComboBox*>(impl_->Control(id));
  if (!c) return kComboError;
  // No row is selected, for instance when the user typed a text of his own.
  return c->currentIndex() < 0 ? kComboError : c->currentIndex();
}

void CDialog::SetFocus(int id) {
  if (QWidget* w = impl_->Control(id)) w->setFocus(Qt::OtherFocusReason);
}

void CDialog::Announce(std::u16string_view text) {
  // Nothing is said before the dialog is shown or after EndDialog has hidden it. The qualified
  // name is needed because this member hides the free function.
  if (impl_->window != nullptr && impl_->window->isVisible()) platform::Announce(impl_->window, ToQ(text));
}

// Gives the id of the control that holds the focus, 0 for the dialog itself and -1 for anything
// else, such as another window or a control made without an id. After EnableWindow has disabled
// the focused control, the answer is 0.
int CDialog::GetFocus() const {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || impl_->window == nullptr) return -1;
  for (const auto& [id, w] : impl_->controls) {
    // The line edit inside an editable combo box counts as the combo box.
    if (focus == w || w->isAncestorOf(focus)) return id;
  }
  return focus == impl_->window ? 0 : -1;
}

// Returns once the box is closed, while events go on being handled in a loop of its own. The
// unnamed flags have no effect: there is one OK button, and every way of closing the box gives
// IDOK.
int CDialog::MessageBox(std::u16string_view text, std::u16string_view caption, unsigned) {
  // After Quit no box comes up on an empty screen to hold the process.
  if (MainWindowEnded()) return IDOK;
  QMessageBox box(impl_->window);
  box.setWindowTitle(ToQ(caption));
  box.setText(ToQ(text));
  box.setIcon(QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Ok);
  // A plain button, as the dialog's own.
  box.button(QMessageBox::Ok)->setIcon(QIcon());
  // Modal by our own block, so that the owner keeps a close request.
  box.setWindowModality(Qt::NonModal);
  // Swallows input to the owner's window but not to the box, which is a window of its own. It is
  // declared after the box and so ends before it; a close request that arrived meanwhile is then
  // posted to the owner as a cancel command.
  OwnerBlock block(this, impl_->window);
  QEventLoop loop;
  // finished covers the button, Escape and the box's close button alike, so the loop ends in each
  // case.
  QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
  // show with a separate loop, because QMessageBox's exec would make the box modal itself.
  box.show();
  loop.exec(QEventLoop::DialogExec);
  return IDOK;
}

SystemMenu* CDialog::GetSystemMenu(bool) { return &impl_->menu; }

void CDialog::SetAccessibleName(int id, std::u16string_view name) {
  if (QWidget* w = impl_->Control(id)) w->setAccessibleName(ToQ(name));
}

void CDialog::SetCueBanner(int id, std::u16string_view text) {
  QWidget* w = impl_->Control(id);
  QLineEdit* field = qobject_cast<QLineEdit*>(w);
  // On an editable combo box the hint belongs to the inner line edit. A list one cannot type in
  // has none, and the call does nothing.
  if (auto* combo = qobject_cast<QComboBox*>(w)) field = combo->lineEdit();
  if (field == nullptr) return;
  field->setPlaceholderText(ToQ(text));
  // The placeholder disappears once something is typed; the description stays available to a
  // screen reader.
  field->setAccessibleDescription(ToQ(text));
}

// Tries three ways in turn: a mark or shortcut on a button, a mark on the label whose buddy the
// field is, and a separate shortcut object. It needs the window, and the buddies are set just
// before OnInitDialog runs, so that is the earliest place to call it from.
void CDialog::SetShortcutKey(int id, std::u16string_view key) {
  QWidget* w = impl_->Control(id);
  if (w == nullptr || impl_->window == nullptr) return;
  const QKeySequence sequence(ToQ(key));
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    // Underlined where the text has the letter; a check box is ticked by its
    // key as by a click.
    if (const auto marked = Marked(button->text(), ToQ(key))) {
      // setText derives the button's shortcut from the mark. A later SetWindowText with a
      // different text replaces both, so the key has to be set again after it.
      button->setText(*marked);
    } else {
      // Reached when the letter is not in the text, when the text already has a mark, or when the
      // key is not Alt and one character.
      button->setShortcut(sequence);
    }
    return;
  }
  // A field's key is shown on its label, which gives the field the focus.
  for (auto* label : impl_->window->findChildren<QLabel*>()) {
    if (label->buddy() != w) continue;
    if (const auto marked = Marked(label->text(), ToQ(key))) {
      label->setText(*marked);
      return;
    }
  }
  // For a field with no label that can carry the mark. The window owns the shortcut, and the
  // connection ends with the field.
  auto* shortcut = new QShortcut(sequence, impl_->window);
  QObject::connect(shortcut, &QShortcut::activated, w, [w] {
    // Asked when the key is pressed, since the field may be enabled or disabled at any time after
    // this call.
    if (w->isEnabled()) w->setFocus(Qt::ShortcutFocusReason);
  });
}

void CDialog::SetProgressText(int id, std::u16string_view text) {
  auto* bar = qobject_cast<QProgressBar*>(impl_->Control(id));
  if (bar == nullptr) return;
  // Qt fills in %p, %v and %m in a format, so these do not appear literally.
  bar->setFormat(ToQ(text));
  bar->setTextVisible(!text.empty());
  bar->setAlignment(Qt::AlignCenter);
}

void CDialog::SetWarningMark(int id, std::u16string_view text) {
  QWidget* box = impl_->Control(id);
  QWidget* parent = box != nullptr ? box->parentWidget() : nullptr;
  if (parent == nullptr) return;
  // The id is part of the name, so each control has at most one mark, and later calls find it
  // again to change its text or remove it.
  const QString name = QStringLiteral("warning-mark-%1").arg(id);
  auto* mark = parent->findChild<QLabel*>(name, Qt::FindDirectChildrenOnly);
  if (text.empty()) {
    // Deleting null is harmless, so clearing a mark that was not set needs no test.
    delete mark;
    box->setToolTip(QString());
    box->setAccessibleDescription(QString());
    return;
  }
  if (mark == nullptr) {
    // Beside the box, not inside it: the score keeps the box's whole width.
    const QRect r = box->geometry();
    // QRect's right() is the last pixel inside, hence the + 1. With a parent 300 wide, a box
    // ending at 279 and a small icon size of 16, the room is 20, the side 16 and the mark starts
    // at 280 + 4 / 2 = 282. In a room of 5 the side is held at 8 and the mark starts right at the
    // box's edge.
    const int room = parent->width() - (r.right() + 1);
    const int side = std::clamp(room - 2, 8, box->style()->pixelMetric(QStyle::PM_SmallIconSize));
    mark = new QLabel(parent);
    mark->setObjectName(name);
    mark->setPixmap(box->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(side, side));
    mark->setGeometry(r.right() + 1 + std::max(0, room - side) / 2, r.center().y() - side / 2, side, side);
    // A child added to a window that is already visible stays hidden until shown.
    mark->show();
  }
  mark->setToolTip(ToQ(text));
  mark->setAccessibleName(QStringLiteral("Warning"));
  mark->setAccessibleDescription(ToQ(text));
  box->setToolTip(ToQ(text));
  box->setAccessibleDescription(ToQ(text));
}

WString AskSaveFile(QWidget* owner, std::u16string_view caption, std::u16string_view name,
                    std::u16string_view filter) {
  QFileDialog files(owner, ToQ(caption), ToQ(name), ToQ(filter));
  files.setAcceptMode(QFileDialog::AcceptSave);
  // "results" under "JSON files (*.json)" is "results.json".
  const QString pattern = ToQ(filter);
  const auto star = pattern.indexOf(QStringLiteral("*."));
  if (star >= 0) {
    // In "JSON files (*.json)" the star is at 12 and the closing bracket at 18, so 4 characters
    // from 14 on are taken: "json". With several patterns the first one decides, and a pattern
    // that runs to the end of the filter is taken whole.
    const auto end = pattern.indexOf(QRegularExpression(QStringLiteral("[ );]")), star + 2);
    files.setDefaultSuffix(pattern.mid(star + 2, end < 0 ? -1 : end - star - 2));
  }
  // An empty result means that no file was chosen, so callers must test for it before writing.
  if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty()) return {};
  return FromQ(files.selectedFiles().front());
}

WString CDialog::AskSaveFileName(std::u16string_view caption, std::u16string_view name,
                                 std::u16string_view filter) {
  return AskSaveFile(impl_->window, caption, name, filter);
}

void CDialog::EraseIconBackground() {
  if (!impl_->window) return;
  // Qt lets a widget be painted during its paint event, so this and DrawIcon belong in the handler
  // of the paint message, which DialogWindow's paintEvent calls.
  QPainter painter(impl_->window);
  painter.fillRect(impl_->window->rect(), impl_->window->palette().window());
}

void CDialog::DrawIcon(Icon icon, int x, int y) {
  if (!impl_->window) return;
  QPainter painter(impl_->window);
  const int side = SystemIconSize();
  // x and y count from the window's top left corner. A QIcon may return a smaller pixmap than
  // asked for, which is then drawn at its own size.
  painter.drawPixmap(x, y, LoadQIcon(icon.id).pixmap(side, side));
}

bool LoadString(int id, WString* text) {
  const char16_t* s = LookUpString(id);
  // `*text` keeps its old value when the id has no string.
  if (s == nullptr) return false;
  *text = s;
  return true;
}

}  // namespace platform

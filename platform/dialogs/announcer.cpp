/*
 * Feeds a screen reader from two sides: it speaks one-off texts, and it thins the event stream of
 * chosen fields. For a text, a tiny label under the window is renamed and shown again, and an
 * accessibility factory gives that label the Notification role. For a field, a process-wide update
 * handler asks the field's CalmPace whether an event goes out now; a held change is followed by a
 * timer that sends the field's current state. Factory and handler are each installed once, on
 * first use.
 */
#include "platform/dialogs/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <map>

#include "platform/dialogs/calm_pace.h"

namespace platform {

namespace {

const char kAnnouncementName[] = "tarnwell-announcement";

// Screen readers speak a notification as it is shown, wherever the focus is.
QAccessibleInterface* AccessibleOf(const QString&, QObject* object) {
  // Asked about other objects too; null leaves them to Qt's usual interfaces.
  if (object != nullptr && object->isWidgetType() && object->objectName() == QLatin1String(kAnnouncementName)) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
  }
  return nullptr;
}

QAccessible::UpdateHandler g_next = nullptr;  // null: the platform's own
std::map<QObject*, CalmPace> g_calm;

qint64 NowMs() {
  // Starts at the first call. CalmPace begins at -1000, so a change at 0 already passes.
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

void CalmHandler(QAccessibleEvent* event);

void Forward(QAccessibleEvent* event) {
  // updateAccessibility calls the installed handler, so leaving CalmHandler in place here would
  // recurse.
  QAccessible::installUpdateHandler(g_next);
  QAccessible::updateAccessibility(event);
  QAccessible::installUpdateHandler(CalmHandler);
}

bool Chatty(QAccessible::Event type) {
  switch (type) {
    case QAccessible::ValueChanged:
    case QAccessible::TextUpdated:
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
      return true;
    default:
      return false;
  }
}

// The field's state now, as one event.
void SendHeld(QObject* object) {
  auto it = g_calm.find(object);
  if (it == g_calm.end()) return;
  // Ends the hold and starts a new second, counted from this send.
  it->second.Followed(NowMs());
  if (auto* bar = qobject_cast<QProgressBar*>(object)) {
    QAccessibleValueChangeEvent event(bar, bar->value());
    Forward(&event);
  } else if (auto* edit = qobject_cast<QLineEdit*>(object)) {
    QAccessibleTextUpdateEvent event(edit, 0, QString(), edit->text());
    Forward(&event);
  }
}

void CalmHandler(QAccessibleEvent* event) {
  QObject* object = event->object();
  if (object == nullptr || !Chatty(event->type())) return Forward(event);
  auto it = g_calm.find(object);
  if (it == g_calm.end()) return Forward(event);
  const int64_t now = NowMs();
  int64_t followAt = -1;
  if (it->second.Pass(now, &followAt)) return Forward(event);
  if (followAt < 0) return;  // the newest follows already
  // After a pass at 5000, a change at 5200 sets an 800 ms timer; one at 5300 finds followAt still
  // -1 and is dropped. With the object as context, the timer dies with it.
  QTimer::singleShot(static_cast<int>(std::max<int64_t>(0, followAt - now)), object, [object] { SendHeld(object); });
}

}  // namespace

void KeepUpdatesCalm(QWidget* field) {
  if (field == nullptr || g_calm.count(field) != 0) return;
  static const bool installed = [] {
    g_next = QAccessible::installUpdateHandler(CalmHandler);
    return true;
  }();
  (void)installed;
  g_calm[field] = CalmPace{};
  // A later widget at the same address must not inherit this pace.
  QObject::connect(field, &QObject::destroyed, [](QObject* gone) { g_calm.erase(gone); });
}

void Announce(QWidget* window, const QString& text) {
  if (window == nullptr || text.isEmpty()) return;
  static const bool installed = [] {
    QAccessible::installFactory(AccessibleOf);
    return true;
  }();
  (void)installed;
  auto* note = window->findChild<QLabel*>(QLatin1String(kAnnouncementName), Qt::FindDirectChildrenOnly);
  if (note == nullptr) {
    note = new QLabel(window);
    note->setObjectName(QLatin1String(kAnnouncementName));
    note->setGeometry(0, 0, 1, 1);
    note->setAttribute(Qt::WA_TransparentForMouseEvents);
    note->setFocusPolicy(Qt::NoFocus);
    // Gone again before a user exploring the window could meet it.
    auto* gone = new QTimer(note);
    gone->setSingleShot(true);
    gone->setInterval(8000);
    QObject::connect(gone, &QTimer::timeout, note, &QWidget::hide);
  }
  // Hiding first makes show() a fresh event, even for the same text.
  note->hide();
  note->setAccessibleName(text);
  note->show();
  note->lower();
  note->findChild<QTimer*>()->start();
}

}  // namespace platform

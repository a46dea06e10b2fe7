#include "platform/dialogs/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QTimer>

namespace platform {

namespace {

const char kAnnouncementName[] = "tarnwell-announcement";

// Screen readers speak a notification as it is shown, wherever the focus is.
QAccessibleInterface* AccessibleOf(const QString&, QObject* object) {
  if (object != nullptr && object->isWidgetType() && object->objectName() == QLatin1String(kAnnouncementName)) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
  }
  return nullptr;
}

}  // namespace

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
  note->hide();
  note->setAccessibleName(text);
  note->show();
  note->lower();
  note->findChild<QTimer*>()->start();
}

}  // namespace platform

// What a screen reader should say without the focus moving: a stage that
// begins, a run that ends.
#pragma once

class QWidget;
class QString;

namespace platform {

// Says `text` once: a notification of `window`'s, shown for a moment and
// seen by nothing but assistive technology.
void Announce(QWidget* window, const QString& text);

}  // namespace platform

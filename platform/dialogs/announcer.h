// What a screen reader should say without the focus moving: a stage that
// begins, a run that ends.
#pragma once

class QWidget;
class QString;

namespace platform {

// Says `text` once: a notification of `window`'s, shown for a moment and
// seen by nothing but assistive technology.
void Announce(QWidget* window, const QString& text);

// A field the program rewrites many times a second (the status line and the
// bar while slices take 65 ms) would flood a screen reader, which then drops
// events, among them the announcements. Its text, caret and value events
// pass at most one a second; the newest held back follows at the end of
// that second.
void KeepUpdatesCalm(QWidget* field);

}  // namespace platform

// first_paint.h: work that waits for a window's first finished paint, and the time of the
// main window's (ZELK_FIRST_PAINT, for the start-up benchmark).
#pragma once

#include <functional>

class QWidget;

namespace zelk {

class Form;
class QtUi;

// Calls `then` once, from the event loop, after the first paint of a window for which
// `which(window)` is true has finished: the window's paint, its controls' and the flush to
// the screen run in one go before the loop takes the next event. Call before the window
// shows.
void AfterFirstPaint(std::function<bool(QWidget *window)> which, std::function<void()> then);

// When ZELK_FIRST_PAINT is set, writes "first paint: SECONDS" to standard error once the
// window that shows `form` has painted for the first time, SECONDS on the monotonic clock
// (CLOCK_MONOTONIC, which a benchmark reads before it starts the program).
void ReportFirstPaintWhenAsked(QtUi &ui, const Form &form);

}  // namespace zelk

// first_paint.h: the time of the main window's first finished paint, for the start-up
// benchmark (ZELK_FIRST_PAINT).
#pragma once

namespace zelk {

class Form;
class QtUi;

// When ZELK_FIRST_PAINT is set, writes "first paint: SECONDS" to standard error once the
// window that shows `form` has painted for the first time, SECONDS on the monotonic clock
// (CLOCK_MONOTONIC, which a benchmark reads before it starts the program). Call before the
// window is shown.
void ReportFirstPaintWhenAsked(QtUi &ui, const Form &form);

}  // namespace zelk

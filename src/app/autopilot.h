// autopilot.h: plays a short script against the real window (ZELK_AUTOPILOT), so that
// tests and screenshots can drive the program as a user would.
//
// Steps are separated by ';': "click NAME" (a button, option, frame or menu item),
// "wait MS", "print" (the caption, the lines of every list and the texts, to stdout),
// "snapshot FILE.png", "close" (the window's close box).
#pragma once

#include <string>

namespace zelk {

class Form;
class QtUi;

void StartAutopilot(QtUi &ui, Form &form, const std::string &script);

}  // namespace zelk

// autopilot.h: plays a script against the real windows (ZELK_AUTOPILOT), so that tests,
// screenshots and users' own scripts drive the program as a person would.
//
// Steps are separated by ';' and apply to the topmost window: the modal dialog open now,
// else the main window. A step that opens a modal dialog does not hold the script: the
// next steps run inside that dialog. A step that runs long without opening one (a batch
// run) holds the next until it ends, unless the next is written "meanwhile STEP". The verbs, their texts and what the
// pilot writes to stdout are described in the README ("Driving the window from a script").
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zelk {

class QtUi;

// One step of a script: its verb, the control's name, and the rest of the step (the
// text or value, unescaped; `quoted` when it was written between double quotes).
struct AutopilotStep {
    std::string verb;
    std::string name;
    std::string text;
    bool quoted = false;
    // Written "meanwhile STEP": plays while the step before is still under way, as soon as
    // the program lets window commands through (a run's "cancel").
    bool meanwhile = false;
    std::string source;  // the step as written, for messages
};

// Splits a script into steps: ';' separates them, "\;" is a ';' of a text, and blanks
// around a step are dropped.
std::vector<AutopilotStep> ParseAutopilotScript(const std::string &script);

// Receives each line the pilot writes (without its line break).
using AutopilotOutput = std::function<void(const std::string &line)>;

// Starts the pilot on the running event loop; it stops by itself after the last step. Its
// lines go to `output`, or to standard output when none is given.
void StartAutopilot(QtUi &ui, const std::string &script, AutopilotOutput output = {});

}  // namespace zelk

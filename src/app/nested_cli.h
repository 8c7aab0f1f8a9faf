// nested_cli.h: the unrar and unace dialogs in the terminal: `zelk-cli unrar|unace ARCHIVE
// DEST`, and the nested step after `zelk-cli extract`.
#pragma once

#include <string>
#include <vector>

namespace zelk {

class MainForm;
class TerminalUi;

struct CliArguments;

// Runs `zelk-cli [options] unrar|unace ARCHIVE DEST`: extracts as the dialog's extract
// button does and prints its lines as they come. Exit status 0 when something was
// extracted and no entry failed, 1 otherwise, 2 for a destination that cannot serve.
int RunNestedCommand(const CliArguments &arguments);

// How the nested step of an extract run went.
struct NestedStepReport {
    bool failed = false;   // an archive that did not extract whole
    bool stopped = false;  // Ctrl-C stopped an extraction
};

// Makes the run's hand-off work on the terminal: "internal" extracts the first RAR or
// ACE archive of the output folder into the output folder, printing the dialog's lines;
// "winrar"/"winace" start the program. With `enabled` false the run hands nothing off.
void PrepareNestedStep(TerminalUi &ui, MainForm &form, bool enabled, NestedStepReport &report);

}  // namespace zelk

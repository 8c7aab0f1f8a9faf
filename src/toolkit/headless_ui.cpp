// headless_ui.cpp: a Ui without a display, answering from a script.
#include "toolkit/headless_ui.h"

#include <algorithm>

#include "toolkit/controls.h"
#include "toolkit/form.h"

namespace zelk {

int HeadlessUi::MsgBox(const std::string &text, int style, const std::string &title) {
    MessageShown shown{text, style, title};
    messages.push_back(shown);
    if (!message_answers.empty()) {
        int answer = message_answers.front();
        message_answers.pop_front();
        return answer;
    }
    if (answer_message) return answer_message(shown);
    return kAnswerOk;
}

std::string HeadlessUi::InputBox(const std::string &prompt, const std::string &title, const std::string &default_text,
                                 bool secret) {
    InputAsked asked{prompt, title, default_text, secret};
    inputs.push_back(asked);
    if (!input_answers.empty()) {
        std::string answer = input_answers.front();
        input_answers.pop_front();
        return answer;
    }
    if (answer_input) return answer_input(asked);
    return default_text;
}

void HeadlessUi::ShowFileOpen(FileOpenDialog &dialog) {
    ++file_dialogs_shown;
    if (pick_file) pick_file(dialog);
}

void HeadlessUi::ShowModal(Form &form) {
    ++modal_forms_shown;
    // The load handler may already close the form (a dialog with nothing to show).
    form.EnsureLoaded();
    if (!form.IsLoaded()) return;
    modal_forms.push_back(&form);
    struct Pop {
        std::vector<Form *> &forms;
        Form *form;
        ~Pop() { std::erase(forms, form); }
    } pop{modal_forms, &form};
    if (drive_modal) drive_modal(form);
    if (form.IsLoaded() && !form.Close())
        throw std::logic_error("the modal form " + form.Name() + " refused to close after its driver returned");
}

void HeadlessUi::DoEvents() {
    ++events_processed;
    if (on_events) on_events();
}

bool HeadlessUi::Launch(const std::vector<std::string> &argv, WindowStyle style) {
    launches.push_back({argv, style});
    return launch_starts;
}

void HeadlessUi::EndProgram() { throw ProgramEnded{}; }

}  // namespace zelk

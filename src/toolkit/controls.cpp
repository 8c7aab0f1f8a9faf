// controls.cpp: the small control models of a form.
#include "toolkit/controls.h"

#include <algorithm>

namespace zelk {

void OptionButton::SetValue(bool on) {
    if (!on) {
        value_ = false;
        Changed();
        return;
    }
    if (frame_) {
        for (OptionButton *other : frame_->Options()) {
            if (other != this && other->value_) {
                other->value_ = false;
                other->Changed();
            }
        }
    }
    value_ = true;
    Changed();
    if (on_click) on_click();
}

void TextBox::SetText(std::string text) {
    text_ = std::move(text);
    selection_start_ = selection_length_ = 0;
    Changed();
    if (on_change) on_change();
}

std::string TextBox::SelectedText() const {
    if (selection_start_ >= text_.size()) return {};
    return text_.substr(selection_start_, selection_length_);
}

void TextBox::Select(size_t start, size_t length) {
    selection_start_ = std::min(start, text_.size());
    selection_length_ = std::min(length, text_.size() - selection_start_);
    Changed();
}

MenuItem::MenuItem(std::string name, std::string caption, MenuItem *parent)
    : name_(std::move(name)), caption_(std::move(caption)) {
    if (parent) parent->items_.push_back(this);
}

}  // namespace zelk

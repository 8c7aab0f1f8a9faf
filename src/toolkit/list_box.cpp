// list_box.cpp: a list of text lines with one selected line.
#include "toolkit/list_box.h"

namespace zelk {

void ListBox::AddItem(std::string line) {
    lines_.push_back(std::move(line));
    Changed();
}

void ListBox::Clear() {
    lines_.clear();
    list_index_ = -1;
    Changed();
}

const std::string &ListBox::List(int i) const {
    static const std::string empty;
    if (i < 0 || i >= ListCount()) return empty;
    return lines_[static_cast<size_t>(i)];
}

void ListBox::SetList(int i, std::string line) {
    if (i < 0 || i >= ListCount()) return;
    lines_[static_cast<size_t>(i)] = std::move(line);
    Changed();
}

void ListBox::SetListIndex(int i) {
    if (i < -1 || i >= ListCount()) return;
    list_index_ = i;
    Changed();
}

void ListBox::Refresh() {
    ++refresh_count_;
    RepaintView();
}

}  // namespace zelk

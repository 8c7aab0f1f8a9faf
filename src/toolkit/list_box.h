// list_box.h: a list of text lines with one selected line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/control.h"

namespace zelk {

class ListBox : public Control {
public:
    using Control::Control;

    void AddItem(std::string line);
    void Clear();
    int ListCount() const { return static_cast<int>(lines_.size()); }
    // Line i, from 0; an index out of range reads as the empty text.
    const std::string &List(int i) const;
    // Replaces line i; an index out of range changes nothing.
    void SetList(int i, std::string line);
    const std::vector<std::string> &Lines() const { return lines_; }

    // -1 when no line is selected.
    int ListIndex() const { return list_index_; }
    // Selects line i (scrolling it into view); -1 clears the selection, other values
    // out of range change nothing.
    void SetListIndex(int i);

    // Repaints the list now, even while a run holds back the window's events.
    void Refresh();
    int RefreshCount() const { return refresh_count_; }

    std::function<void()> on_double_click;
    void DoubleClick() {
        if (on_double_click) on_double_click();
    }

    // The selection that the user makes; the same as SetListIndex.
    std::function<void()> on_click;
    void Click(int i) {
        SetListIndex(i);
        if (on_click) on_click();
    }

protected:
    void KeepOwnLayout() override { layout_lines_ = lines_; }
    void RestoreOwnLayout() override {
        lines_ = layout_lines_;
        list_index_ = -1;
    }

private:
    std::vector<std::string> lines_;
    std::vector<std::string> layout_lines_;
    int list_index_ = -1;
    int refresh_count_ = 0;
};

}  // namespace zelk

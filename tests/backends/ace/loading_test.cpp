// loading_test.cpp: ExtractAce when libunace.so lacks an entry point. Its own program:
// a library, once loaded, stays mapped for the life of the process.
#include <gtest/gtest.h>

#include "backends/ace/mod_unace.h"
#include "toolkit/headless_ui.h"

namespace zelk {
namespace {

TEST(ExtractAceLoading, ALibraryWithoutAnEntryPointGivesOneMessageNamingItAndZero) {
    HeadlessUi ui(INCOMPLETE_LIBRARY_DIR);
    ListBox list("IhM_info", nullptr, {});
    EXPECT_EQ(ExtractAce("/in/a.ace", "/out", "", list, ui), 0);
    EXPECT_EQ(ExtractAce("/in/b.ace", "/out", "", list, ui), 0);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].text.find("ACEProcessFile"), std::string::npos) << ui.messages[0].text;
    EXPECT_EQ(ui.messages[0].style, kCritical);
    EXPECT_EQ(ui.messages[0].title, "error");
    EXPECT_EQ(list.ListCount(), 0);
}

}  // namespace
}  // namespace zelk

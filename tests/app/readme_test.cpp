// The README shows the terminal front-end's help as it stands: a reader copies options
// from it, so an older text there misleads.
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zelk::testing {
namespace {

// The first fenced block after `heading`, without its fences.
std::string BlockAfter(const std::string &text, const std::string &heading) {
    size_t at = text.find("\n" + heading + "\n");
    if (at == std::string::npos) return "(no heading " + heading + ")";
    size_t open = text.find("\n```\n", at);
    if (open == std::string::npos) return "(no block)";
    open += 5;
    size_t close = text.find("\n```\n", open);
    if (close == std::string::npos) return "(block not closed)";
    return text.substr(open, close + 1 - open);
}

TEST(Readme, TerminalUsageIsTheHelpOfZelkCli) {
    ProgramResult help = RunProgram({ZELK_CLI, "--help"});
    ASSERT_EQ(help.exit_status, 0) << help.errors;
    EXPECT_EQ(BlockAfter(ReadFile(README_FILE), "## Using the terminal"), help.output);
}

}  // namespace
}  // namespace zelk::testing

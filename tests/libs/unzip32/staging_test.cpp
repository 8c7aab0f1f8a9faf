// staging_test.cpp: members decoded ahead into a staging folder, and an extraction that takes
// them from there: what it prints, asks and leaves is what a plain extraction does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "support.h"

using namespace unzip32_test;

namespace {

// Plain files (one in a folder, one whose CRC fails), a folder, a link and an encrypted
// member: only the two good plain files can be staged.
std::string mixed_archive(const std::string &good_text) {
    return make_zip({
        {.name = "a.txt", .data = good_text, .method = 8, .attributes = 0100640u << 16},
        {.name = "d/", .data = "", .attributes = 040755u << 16},
        {.name = "d/b.txt", .data = std::string(70000, 'b'), .method = 8, .dos_time = 0x7000},
        {.name = "bad.txt", .data = "damaged", .crc = 1234},
        {.name = "link", .data = "a.txt", .attributes = 0120777u << 16},
        {.name = "locked.txt", .data = "xxxxxxxxxxxxxxxxxxxx", .flags = 1},
    });
}

struct FileState {
    std::string bytes;
    unsigned mode;
    int64_t mtime;
    bool operator==(const FileState &) const = default;
};
FileState state_of(const std::string &path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return {S_ISLNK(st.st_mode) ? "link" : read_file(path), unsigned(st.st_mode & 07777), int64_t(st.st_mtime)};
}

std::vector<std::string> lines_without(const Call &call, const std::string &folder) {
    std::vector<std::string> out;
    for (std::string line : call.lines) {
        for (size_t at; (at = line.find(folder)) != std::string::npos;) line.replace(at, folder.size(), "OUT");
        out.push_back(line);
    }
    return out;
}

TEST(Staging, StagesOnlyCheckedPlainFilesAndWritesNothingElse) {
    TempDir tmp;
    write_file(tmp / "m.zip", mixed_archive("hello"));
    std::filesystem::create_directory(tmp / "stage");
    Call stage{.mode = Call::extract, .archive = tmp / "m.zip", .dir = tmp / "not-made"};
    stage.passwords = {std::string("never asked")};
    stage.staging = UZ_STAGING_STAGE;
    stage.staging_folder = tmp / "stage";
    stage.run();
    const std::vector<std::string> staged = tree(tmp / "stage");
    ASSERT_EQ(staged.size(), 2u) << stage.raw_messages;
    EXPECT_TRUE(staged[0].starts_with("0-0-")) << staged[0];
    EXPECT_TRUE(staged[1].starts_with("2-")) << staged[1];
    EXPECT_EQ(read_file(tmp / ("stage/" + staged[0])), "hello");
    EXPECT_EQ(state_of(tmp / ("stage/" + staged[0])).mode, 0640u);
    EXPECT_FALSE(exists(tmp / "not-made")) << "nothing outside the staging folder";
    EXPECT_TRUE(stage.password_prompts.empty()) << "staging asks nothing";

    // Without a folder of the caller's, staging makes none.
    Call nowhere = stage;
    nowhere.staging_folder = tmp / "absent";
    nowhere.run();
    EXPECT_EQ(nowhere.result, UZ_DISK_FULL);
    EXPECT_FALSE(exists(tmp / "absent"));
}

// The extraction that takes staged files prints, asks and leaves exactly what a plain one
// does — an existing file kept by the answer, a damaged member, a link, a skipped encrypted
// member — and takes only files staged for its own members.
TEST(Staging, AnExtractionThatTakesStagedFilesDoesWhatAPlainOneDoes) {
    TempDir tmp;
    write_file(tmp / "m.zip", mixed_archive("hello"));
    write_file(tmp / "other.zip", mixed_archive("other"));  // same names, other data
    struct Case {
        const char *label;
        std::string staged_from;  // the archive staged
        bool used;                // all its staged files are taken
    };
    for (const Case &c :
         {Case{"own_staging", tmp / "m.zip", true}, Case{"another_archive_s", tmp / "other.zip", false}}) {
        SCOPED_TRACE(c.label);
        const std::string stage_dir = tmp / (std::string("stage-") + c.label);
        std::filesystem::create_directory(stage_dir);
        Call stage{.mode = Call::extract, .archive = c.staged_from, .dir = stage_dir};
        stage.staging = UZ_STAGING_STAGE;
        stage.staging_folder = stage_dir;
        stage.run();
        ASSERT_EQ(tree(stage_dir).size(), 2u);

        std::string out[2];
        Call turn[2];
        for (int staged = 0; staged < 2; ++staged) {
            out[staged] = tmp / (std::string(c.label) + (staged ? "-staged" : "-plain"));
            std::filesystem::create_directory(out[staged]);
            std::filesystem::create_directory(out[staged] + "/d");
            write_file(out[staged] + "/d/b.txt", "mine");
            // Of one fixed time in both trees: the two are written a moment apart.
            const struct timespec fixed[2] = {{1700000000, 0}, {1700000000, 0}};
            utimensat(AT_FDCWD, (out[staged] + "/d/b.txt").c_str(), fixed, 0);
            turn[staged] = Call{.mode = Call::extract, .archive = tmp / "m.zip", .dir = out[staged]};
            turn[staged].replace_answers = {UZ_REPLACE_NO};
            turn[staged].passwords = {std::nullopt};
            if (staged) {
                turn[staged].staging = UZ_STAGING_USE;
                turn[staged].staging_folder = stage_dir;
            }
            turn[staged].run();
        }
        EXPECT_EQ(turn[0].result, turn[1].result);
        EXPECT_EQ(lines_without(turn[0], out[0]), lines_without(turn[1], out[1]));
        EXPECT_EQ(turn[0].replace_questions.size(), 1u);
        EXPECT_EQ(turn[1].replace_questions.size(), 1u);
        EXPECT_EQ(tree(out[0]), tree(out[1]));
        for (const std::string &name : tree(out[0])) {
            if (name.ends_with("/")) continue;
            EXPECT_EQ(state_of(out[0] + "/" + name), state_of(out[1] + "/" + name)) << name;
        }
        EXPECT_EQ(read_file(out[1] + "/d/b.txt"), "mine") << "kept by the answer";
        EXPECT_EQ(read_file(out[1] + "/a.txt"), "hello");
        // Taken files leave the staging folder (the kept one's too); one staged for another
        // archive's a.txt is not its own (d/b.txt is the same in both, and is taken).
        EXPECT_EQ(tree(stage_dir).size(), c.used ? 0u : 1u);
    }
}

// A staged file of the right name but not of the member's size is not the member's.
TEST(Staging, AStagedFileOfTheWrongSizeIsNotTaken) {
    TempDir tmp;
    write_file(tmp / "m.zip", mixed_archive("hello"));
    std::filesystem::create_directory(tmp / "stage");
    Call stage{.mode = Call::extract, .archive = tmp / "m.zip", .dir = tmp / "stage"};
    stage.staging = UZ_STAGING_STAGE;
    stage.staging_folder = tmp / "stage";
    stage.run();
    const std::string first = tree(tmp / "stage")[0];
    write_file(tmp / ("stage/" + first), "hello, but longer");
    Call turn{.mode = Call::extract, .archive = tmp / "m.zip", .dir = tmp / "out"};
    turn.staging = UZ_STAGING_USE;
    turn.staging_folder = tmp / "stage";
    turn.run();
    EXPECT_EQ(read_file(tmp / "out/a.txt"), "hello");
    EXPECT_TRUE(exists(tmp / ("stage/" + first)));
    EXPECT_EQ(tree(tmp / "stage").size(), 1u) << "the other one was taken";
}

}  // namespace

// temp_dir.h: a fresh folder per test, removed afterwards, and small file helpers.
#pragma once

#include <filesystem>
#include <string>

namespace zelk::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const { return path_; }
    std::filesystem::path Folder() const { return path_; }
    // Path() + "/" + name.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);
// Every name below `folder`, sorted, one line each with its type and permission bits, its
// modification time and a digest of its bytes: two trees compare equal as a person would
// find them alike.
std::string DescribeTree(const std::string &folder);

}  // namespace zelk::testing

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

}  // namespace zelk::testing

// test_support.cpp: what the ACE tests share: temporary folders, SHA-256, the fixture manifest.
#include "test_support.h"
#include "support/sha256.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace acetest {

std::string Sha256(const Bytes &bytes) { return zelk::testing::Sha256Hex(bytes.data(), bytes.size()); }

std::vector<std::string> FilesBelow(const std::string &root) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(std::filesystem::relative(it->path(), root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string AceFixtures() {
    const std::string folder = std::string(ZELK_SHARED_FIXTURES) + "/ace";
    return std::filesystem::exists(folder + "/MANIFEST.txt") ? folder : "";
}

std::map<std::string, ManifestArchive> ReadManifest(const std::string &folder) {
    std::map<std::string, ManifestArchive> archives;
    std::ifstream in(folder + "/MANIFEST.txt");
    std::string line;
    ManifestArchive *current = nullptr;
    while (std::getline(in, line)) {
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            const std::string file = line.substr(1, line.size() - 2);
            current = &archives[file];
            current->file = file;
            continue;
        }
        if (!current) continue;
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "entry:") {
            ManifestEntry entry;
            fields >> entry.name;
            std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
            if (!entry.name.empty() && entry.name.back() == '/') {
                entry.folder = true;
                entry.name.pop_back();
            }
            std::string word;
            while (fields >> word) {
                if (word == "size") fields >> entry.size;
                if (word == "sha256") fields >> entry.sha256;
            }
            current->entries.push_back(entry);
        } else if (key == "expected:") {
            std::getline(fields, current->expected);
        }
    }
    return archives;
}

}  // namespace acetest

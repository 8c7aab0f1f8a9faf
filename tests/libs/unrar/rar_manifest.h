// rar_manifest.h: the MANIFEST.txt of the shared RAR fixture folders, read for the tests:
// each archive (a set under its first volume) with its expected result, password and
// files with their SHA-256.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace unrar_test {

struct ManifestArchive {
    std::string folder, archive, expected, password;
    std::map<std::string, std::string> files;  // name -> sha256
};

inline std::vector<ManifestArchive> ReadManifest(const std::filesystem::path &shared, const std::string &folder) {
    std::vector<ManifestArchive> out;
    std::ifstream in(shared / folder / "MANIFEST.txt");
    std::map<std::string, std::string> passwords;
    std::string line, current;
    const std::regex heading(R"(^# == (\S+))"), password(R"(^#\s+password: (\S+))");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, heading)) current = m[1];
        if (std::regex_search(line, m, password) && m[1] != "none" && m[1] != "–") passwords[current] = m[1];
        if (line.empty() || line[0] == '#' || line.find('|') == std::string::npos) continue;
        std::vector<std::string> cells;
        std::stringstream s(line);
        for (std::string cell; std::getline(s, cell, '|');) {
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
        }
        if (cells.size() < 5) continue;
        if (out.empty() || out.back().archive != cells[0]) out.push_back({folder, cells[0], cells[1], "", {}});
        out.back().files[cells[2]] = cells[4];
    }
    for (auto &a : out)
        if (passwords.count(a.archive)) a.password = passwords[a.archive];
    return out;
}

// The archives of both folders that extract whole ("ok", "ok(password)"), in manifest order.
inline std::vector<ManifestArchive> GoodArchives(const std::filesystem::path &shared) {
    std::vector<ManifestArchive> all;
    for (const char *folder : {"rar", "rar-corpus"})
        for (auto &a : ReadManifest(shared, folder))
            if (a.expected.rfind("ok", 0) == 0 && a.expected != "ok(joined)") all.push_back(a);
    return all;
}

}  // namespace unrar_test

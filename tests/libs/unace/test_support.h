// test_support.h: what the ACE tests share: temporary folders, SHA-256, the fixture manifest.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ace_writer.h"

#include "support/temp_dir.h"

namespace acetest {

// A fresh folder, removed with everything in it at the end of the test.
using TempDir = zelk::testing::TempDir;

std::string Sha256(const Bytes &bytes);

// Every regular file below `root`, relative names, sorted.
std::vector<std::string> FilesBelow(const std::string &root);

// The shared fixture folder of ACE archives, or "" when it is absent.
std::string AceFixtures();

struct ManifestEntry {
    std::string name;  // '/'-separated
    bool folder = false;
    uint64_t size = 0;
    std::string sha256;
};
struct ManifestArchive {
    std::string file;
    std::vector<ManifestEntry> entries;
    std::string expected;
};
// [archive] sections of MANIFEST.txt.
std::map<std::string, ManifestArchive> ReadManifest(const std::string &folder);

}  // namespace acetest

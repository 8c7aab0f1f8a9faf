// support.cpp: helpers for the zip engine's tests.
#include "support.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <zstd.h>

extern char **environ;

namespace unzip32_test {

namespace fs = std::filesystem;

namespace {
Call *current = nullptr;
size_t replace_index = 0, password_index = 0;

int32_t on_print(const char *message, uint32_t length) {
    current->raw_messages.append(message, length);
    return 0;
}
int32_t on_replace(const char *name) {
    current->replace_questions.emplace_back(name);
    if (replace_index < current->replace_answers.size()) return current->replace_answers[replace_index++];
    return UZ_REPLACE_NO;
}
int32_t on_password(char *buffer, int32_t size, const char *prompt, const char *) {
    current->password_prompts.emplace_back(prompt);
    if (password_index >= current->passwords.size()) return 1;
    const auto &answer = current->passwords[password_index++];
    if (!answer) return 1;
    std::memset(buffer, 0, size_t(size));
    std::memcpy(buffer, answer->data(), std::min(answer->size(), size_t(size) - 1));
    return 0;
}
void on_list(uint32_t usize, uint32_t csize, int32_t ratio, int16_t month, int16_t day, int16_t year, int16_t hour,
             int16_t minute, char flag, const char *name, const char *method, uint32_t crc, char encrypted) {
    current->listed.push_back(
        {usize, csize, ratio, month, day, year, hour, minute, flag, name, method, crc, encrypted != 0});
}
int32_t on_service(const char *name, uint32_t) {
    current->serviced.emplace_back(name);
    if (current->on_member) current->on_member(name);
    return current->stop_after >= 0 && int(current->serviced.size()) >= current->stop_after ? 1 : 0;
}
}  // namespace

Call &Call::run() {
    UnzipOptions options{};
    options.test = mode == test;
    options.list = mode == list;
    options.honor_dirs = honor_dirs;
    options.overwrite = overwrite;
    options.case_insensitive = case_insensitive;
    options.zip_file_name = archive.c_str();
    options.extract_dir = dir.c_str();
    UnzipNameList inc{}, exc{};
    for (size_t i = 0; i < include.size() && i < 100; ++i) inc.names[i] = include[i] ? include[i]->c_str() : nullptr;
    for (size_t i = 0; i < exclude.size() && i < 100; ++i) exc.names[i] = exclude[i] ? exclude[i]->c_str() : nullptr;
    UnzipCallbacks cb{};
    cb.print = on_print;
    cb.replace = on_replace;
    cb.password = on_password;
    cb.list = on_list;
    cb.service = on_service;
    const UnzipStaging staged{staging, staging_folder.c_str()};
    if (staging != UZ_STAGING_NONE) cb.staging = &staged;
    current = this;
    replace_index = password_index = 0;
    std::optional<std::string> saved_threads;
    if (const char *t = getenv("UNZIP32_THREADS")) saved_threads = t;
    if (threads > 0) setenv("UNZIP32_THREADS", std::to_string(threads).c_str(), 1);
    result = Wiz_SingleEntryUnzip(include_count >= 0 ? include_count : int32_t(include.size()), &inc,
                                  int32_t(exclude.size()), &exc, &options, &cb);
    current = nullptr;
    if (saved_threads)
        setenv("UNZIP32_THREADS", saved_threads->c_str(), 1);
    else if (threads > 0)
        unsetenv("UNZIP32_THREADS");
    std::istringstream in(raw_messages);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return *this;
}

bool Call::has_line(const std::string &text) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

namespace {
void put16(std::string &s, uint16_t v) {
    s.push_back(char(v & 0xff));
    s.push_back(char(v >> 8));
}
void put32(std::string &s, uint32_t v) {
    put16(s, uint16_t(v & 0xffff));
    put16(s, uint16_t(v >> 16));
}
}  // namespace

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    old_cur_ = limit.rlim_cur;
    old_max_ = limit.rlim_max;
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit limit = {rlim_t(old_cur_), rlim_t(old_max_)};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, old_handler_);
}

std::string raw_deflate(const std::string &data, int level, int strategy) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string make_zip(const std::vector<Entry> &entries, const ZipLayout &layout) {
    std::string out = layout.prefix, central;
    for (const Entry &e : entries) {
        std::string stored = e.data;
        if (e.method == 8) stored = raw_deflate(e.data);
        if (e.method == 93) {
            stored.resize(ZSTD_compressBound(e.data.size()));
            stored.resize(ZSTD_compress(stored.data(), stored.size(), e.data.data(), e.data.size(), 3));
        }
        if (e.stored) stored = *e.stored;
        uint32_t crc =
            e.crc.value_or(uint32_t(crc32(0, reinterpret_cast<const Bytef *>(e.data.data()), uInt(e.data.size()))));
        uint32_t offset = uint32_t(out.size() - layout.prefix.size());
        const std::string &lname = e.local_name ? *e.local_name : e.name;
        std::string local;
        put32(local, 0x04034b50);
        put16(local, 20);
        put16(local, e.flags);
        put16(local, e.method);
        put16(local, e.dos_time);
        put16(local, e.dos_date);
        put32(local, crc);
        put32(local, uint32_t(stored.size()));
        put32(local, uint32_t(e.data.size()));
        put16(local, uint16_t(lname.size()));
        const std::string &lextra = e.local_extra ? *e.local_extra : e.extra;
        put16(local, uint16_t(lextra.size()));
        local += lname + lextra;
        out += local;
        if (!layout.omit_entries_data) out += stored;
        put32(central, 0x02014b50);
        put16(central, uint16_t((e.host << 8) | 30));
        put16(central, 20);
        put16(central, e.flags);
        put16(central, e.method);
        put16(central, e.dos_time);
        put16(central, e.dos_date);
        put32(central, crc);
        put32(central, e.central_csize.value_or(uint32_t(stored.size())));
        put32(central, e.central_usize.value_or(uint32_t(e.data.size())));
        put16(central, uint16_t(e.name.size()));
        put16(central, uint16_t(e.extra.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, e.attributes);
        put32(central, e.local_offset.value_or(offset));
        central += e.name + e.extra;
    }
    uint32_t cd_offset = uint32_t(out.size() - layout.prefix.size());
    out += central;
    std::string end;
    if (layout.zip64_end) {
        uint64_t at = out.size() - layout.prefix.size();
        auto put64 = [&](uint64_t v) {
            put32(end, uint32_t(v));
            put32(end, uint32_t(v >> 32));
        };
        put32(end, 0x06064b50);
        put64(44);
        put16(end, 45);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(entries.size());
        put64(entries.size());
        put64(central.size());
        put64(cd_offset);
        put32(end, 0x07064b50);
        put32(end, 0);
        put64(at);
        put32(end, 1);
    }
    put32(end, 0x06054b50);
    put16(end, layout.disk_override.value_or(0));
    put16(end, layout.directory_disk_override.value_or(0));
    uint16_t total = layout.total_override.value_or(uint16_t(entries.size()));
    put16(end, total);
    put16(end, total);
    put32(end, uint32_t(central.size()));
    put32(end, cd_offset);
    put16(end, uint16_t(layout.comment.size()));
    out += end + layout.comment;
    return out;
}

void write_file(const std::string &path, const std::string &data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

std::string read_file(const std::string &path) { return zelk::testing::ReadFile(path); }

bool exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

int run_tool(const std::vector<std::string> &argv, const std::string &cwd) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_tool(const std::string &name) {
    return run_tool({"sh", "-c", "command -v " + name + " >/dev/null"}, "/") == 0;
}

std::vector<std::string> tree(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), dir).string();
        if (it->is_directory() && !it->is_symlink()) rel += '/';
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string zip_fixtures_folder() {
    const char *env = getenv("ZELK_SHARED_FIXTURES");
    return std::string(env ? env : ZELK_SHARED_FIXTURES) + "/zip";
}

std::string sha256_hex(const std::string &data) { return zelk::testing::Sha256Hex(data); }

// archive -> member -> sha256, from the fixtures' manifest.
std::map<std::string, std::map<std::string, std::string>> read_manifest(const std::string &folder) {
    std::map<std::string, std::map<std::string, std::string>> out;
    std::ifstream in(folder + "/MANIFEST.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("archive |", 0) == 0) continue;
        std::istringstream fields(line);
        std::string archive, bar, member, sum;
        fields >> archive >> bar >> member >> bar >> sum;
        out[archive][member] = sum;
    }
    return out;
}

}  // namespace unzip32_test

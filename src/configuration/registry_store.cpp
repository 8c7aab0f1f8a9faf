// registry_store.cpp: the registry's stand-in file, its parser, its writer and its lock.
#include "configuration/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "configuration/atomic_file.h"
#include "settings/own_files.h"
#include "settings/xdg_folders.h"

namespace zelk {
namespace {

std::vector<std::string> g_notices;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// True when `path` is `folder` or lies below it.
bool IsAtOrBelow(const std::string &path, const std::string &folder) {
    if (path.size() < folder.size()) return false;
    if (!SameName(path.substr(0, folder.size()), folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '\\';
}

const char *const kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                              "HKEY_CURRENT_CONFIG"};

bool HasKnownRoot(const std::string &path) {
    std::string root = path.substr(0, path.find('\\'));
    for (const char *known : kRoots) {
        if (SameName(root, known)) return true;
    }
    return false;
}

// ---- reading --------------------------------------------------------------------------

struct Cursor {
    const std::string &line;
    size_t at = 0;
    bool AtEnd() const { return at >= line.size(); }
    char Peek() const { return AtEnd() ? '\0' : line[at]; }
    void SkipBlanks() {
        while (!AtEnd() && (line[at] == ' ' || line[at] == '\t')) ++at;
    }
    bool Take(char c) {
        if (Peek() != c) return false;
        ++at;
        return true;
    }
    bool TakeWord(const char *word) {
        size_t n = std::strlen(word);
        if (line.size() - at < n) return false;
        for (size_t i = 0; i < n; ++i) {
            if (Lower(line[at + i]) != word[i]) return false;
        }
        at += n;
        return true;
    }
};

// A quoted text, its opening quote already taken; `\\` and `\"` stand for themselves.
bool ReadQuoted(Cursor &in, std::string &out) {
    while (!in.AtEnd()) {
        char c = in.line[in.at++];
        if (c == '"') return true;
        if (c == '\\' && !in.AtEnd()) c = in.line[in.at++];
        out += c;
    }
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Bytes as "xx,xx,..."; a line may end with '\' to go on on the next one.
bool ReadHexBytes(Cursor &in, std::string &out, bool &continued) {
    continued = false;
    in.SkipBlanks();
    while (!in.AtEnd()) {
        if (in.Peek() == '\\') {
            ++in.at;
            in.SkipBlanks();
            continued = true;
            return in.AtEnd();
        }
        int high = HexDigit(in.Peek());
        if (high < 0 || in.at + 1 >= in.line.size()) return false;
        int low = HexDigit(in.line[in.at + 1]);
        if (low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        in.at += 2;
        in.SkipBlanks();
        if (!in.Take(',')) break;
        in.SkipBlanks();
    }
    in.SkipBlanks();
    return in.AtEnd();
}

// ---- writing --------------------------------------------------------------------------

std::string Quote(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

std::string HexBytes(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        auto byte = static_cast<unsigned char>(bytes[i]);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::string FormatData(const RegistryValue &value) {
    if (value.type == 1 && value.data.find_first_of(std::string("\r\n\0", 3)) == std::string::npos)
        return Quote(value.data);
    if (value.type == 4 && value.data.size() == 4) {
        uint32_t number = 0;
        for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(value.data[i]);
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", number);
        return text;
    }
    // A text keeps its terminating zero in the hex form, as the registry stores it.
    std::string bytes = value.type == 1 ? value.data + '\0' : value.data;
    char prefix[24];
    if (value.type == 3)
        std::snprintf(prefix, sizeof prefix, "hex:");
    else
        std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
    return prefix + HexBytes(bytes);
}

// ---- the file -------------------------------------------------------------------------

// The whole file; nothing when it is absent; false with `why` when it cannot be read.
// Opened as the program's own files are, so that a FIFO in its place cannot hang a Save.
bool ReadWholeFile(const std::string &path, std::optional<std::string> &text, std::string &why) {
    std::string bytes;
    if (!ReadOwnFile(path, bytes, why)) return errno == ENOENT;
    text = std::move(bytes);
    return true;
}

// Moves a damaged store out of the way under a name that no earlier one has.
std::optional<std::string> KeepAside(const std::string &path) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 0; n < 100; ++n) {
        std::string aside = path + ".damaged-" + stamp + (n ? "-" + std::to_string(n) : "");
        // link() refuses an existing name, where rename() would replace it.
        if (::link(path.c_str(), aside.c_str()) == 0) {
            ::unlink(path.c_str());
            return aside;
        }
        if (errno != EEXIST) break;
    }
    return std::nullopt;
}

class StoreLock {
public:
    explicit StoreLock(const std::string &path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
    }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

std::optional<RegistryStore> RegistryStore::Parse(const std::string &text, std::string &error) {
    RegistryStore store;
    std::vector<std::string> lines;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);

    bool header = false;
    RegistryKey *key = nullptr;
    for (size_t number = 0; number < lines.size(); ++number) {
        auto fail = [&](const std::string &why) {
            error = "line " + std::to_string(number + 1) + ": " + why;
            return std::nullopt;
        };
        const std::string &line = lines[number];
        Cursor in{line};
        in.SkipBlanks();
        if (in.AtEnd() || in.Peek() == ';') continue;
        if (!header) {
            if (line != "REGEDIT4") return fail("the first line is not REGEDIT4");
            header = true;
            continue;
        }
        if (in.Peek() == '[') {
            size_t close = line.find_last_of(']');
            if (close == std::string::npos || close <= in.at + 1) return fail("a key without its closing ]");
            std::string path = line.substr(in.at + 1, close - in.at - 1);
            if (path[0] == '-') return fail("a key to delete belongs in an import file, not in the store");
            if (!HasKnownRoot(path)) return fail("a key outside the known roots");
            store.Add(path);
            key = store.Find(path);
            continue;
        }
        if (!key) return fail("a value before the first key");
        RegistryValue value;
        if (in.Take('"')) {
            if (!ReadQuoted(in, value.name)) return fail("a value name without its closing quote");
        } else if (!in.Take('@')) {
            return fail("neither a key, a value nor a comment");
        }
        in.SkipBlanks();
        if (!in.Take('=')) return fail("a value without =");
        in.SkipBlanks();
        if (in.Take('"')) {
            value.type = 1;
            if (!ReadQuoted(in, value.data)) return fail("a text without its closing quote");
            in.SkipBlanks();
            if (!in.AtEnd()) return fail("something after the text");
        } else if (in.TakeWord("dword:")) {
            std::string digits = line.substr(in.at);
            while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.pop_back();
            if (digits.empty() || digits.size() > 8) return fail("a dword of other than 1 to 8 hex digits");
            uint32_t number = 0;
            for (char c : digits) {
                int digit = HexDigit(c);
                if (digit < 0) return fail("a dword with a character that is no hex digit");
                number = number << 4 | static_cast<uint32_t>(digit);
            }
            value.type = 4;
            for (int i = 0; i < 4; ++i) value.data += static_cast<char>(number >> (8 * i) & 0xff);
        } else if (in.TakeWord("hex")) {
            value.type = 3;
            if (in.Take('(')) {
                size_t close = line.find(')', in.at);
                if (close == std::string::npos || close == in.at || close - in.at > 8)
                    return fail("a hex type that is not a number");
                uint32_t type = 0;
                for (size_t i = in.at; i < close; ++i) {
                    int digit = HexDigit(line[i]);
                    if (digit < 0) return fail("a hex type that is not a number");
                    type = type << 4 | static_cast<uint32_t>(digit);
                }
                value.type = type;
                in.at = close + 1;
            }
            if (!in.Take(':')) return fail("hex without :");
            bool continued = true;
            Cursor *part = &in;
            std::optional<Cursor> next;
            while (true) {
                if (!ReadHexBytes(*part, value.data, continued)) return fail("bytes that are not hex pairs");
                if (!continued) break;
                if (++number >= lines.size()) return fail("bytes continued past the end");
                next.emplace(Cursor{lines[number]});
                part = &*next;
            }
            // A text's terminating zero is the registry's, not the text's.
            if (value.type == 1 && !value.data.empty() && value.data.back() == '\0') value.data.pop_back();
        } else {
            return fail("a value of a kind the store does not know");
        }
        auto same = std::find_if(key->values.begin(), key->values.end(),
                                 [&](const RegistryValue &v) { return SameName(v.name, value.name); });
        if (same != key->values.end())
            *same = std::move(value);
        else
            key->values.push_back(std::move(value));
    }
    if (!header) {
        error = "the first line is not REGEDIT4";
        return std::nullopt;
    }
    return store;
}

std::string RegistryStore::Format() const {
    std::string out = "REGEDIT4\n";
    for (const RegistryKey &key : keys_) {
        out += "\n[" + key.path + "]\n";
        for (const RegistryValue &value : key.values) {
            out += (value.name.empty() ? std::string("@") : Quote(value.name)) + "=" + FormatData(value) + "\n";
        }
    }
    return out;
}

RegistryKey *RegistryStore::Find(const std::string &path) {
    for (RegistryKey &key : keys_) {
        if (SameName(key.path, path)) return &key;
    }
    return nullptr;
}

bool RegistryStore::Exists(const std::string &path) const {
    for (const RegistryKey &key : keys_) {
        if (IsAtOrBelow(key.path, path)) return true;
    }
    return false;
}

bool RegistryStore::Add(const std::string &path) {
    if (Find(path)) return false;
    keys_.push_back({path, {}});
    return true;
}

bool RegistryStore::Remove(const std::string &path) {
    return std::erase_if(keys_, [&](const RegistryKey &key) { return IsAtOrBelow(key.path, path); }) > 0;
}

std::string RegistryStorePath() { return XdgConfigHome() + "/zelk/registry.reg"; }

bool ChangeRegistryStore(const std::function<bool(RegistryStore &)> &change) {
    const std::string path = RegistryStorePath();
    if (!MakeFolders(path.substr(0, path.rfind('/')))) return false;
    StoreLock lock(path + ".lock");
    if (!lock.Held()) return false;

    std::optional<std::string> text;
    if (std::string why; !ReadWholeFile(path, text, why)) {
        // Never replaced: what could not be read may hold keys of other programs.
        g_notices.push_back("the registry file " + path + " cannot be read (" + why + "); it was left as it is");
        return false;
    }
    RegistryStore store;
    if (text) {
        std::string error;
        if (std::optional<RegistryStore> parsed = RegistryStore::Parse(*text, error)) {
            store = std::move(*parsed);
        } else {
            std::optional<std::string> aside = KeepAside(path);
            if (!aside) {
                g_notices.push_back("the registry file " + path + " cannot be read (" + error +
                                    ") and cannot be moved aside; it was left as it is");
                return false;
            }
            g_notices.push_back("the registry file " + path + " could not be read (" + error + "); it was kept as " +
                                *aside + " and a new one was started");
        }
    }
    if (!change(store)) return true;
    std::string why;
    return ReplaceFileWhole(path, store.Format(), 0600, why);
}

std::vector<std::string> TakeRegistryNotices() { return std::exchange(g_notices, {}); }

}  // namespace zelk

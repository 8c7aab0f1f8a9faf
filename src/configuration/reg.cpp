// reg.cpp: the registry helpers on the program's registry store.
#include "configuration/reg.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "configuration/registry_store.h"

namespace zelk {
namespace {

std::optional<std::string> RootName(RegRoot root) {
    switch (root) {
        case HKEY_CLASSES_ROOT:
            return "HKEY_CLASSES_ROOT";
        case HKEY_CURRENT_USER:
            return "HKEY_CURRENT_USER";
        case HKEY_LOCAL_MACHINE:
            return "HKEY_LOCAL_MACHINE";
        case HKEY_USERS:
            return "HKEY_USERS";
        case HKEY_CURRENT_CONFIG:
            return "HKEY_CURRENT_CONFIG";
        default:
            return std::nullopt;
    }
}

// The key paths from the root down to `subkey`, or nothing for a path the registry
// refuses: an empty part ("a\\b", a leading '\'), or a line break, which no key name holds.
std::optional<std::vector<std::string>> KeyPaths(RegRoot root, const std::string &subkey) {
    std::optional<std::string> path = RootName(root);
    if (!path) return std::nullopt;
    std::string rest = subkey;
    if (!rest.empty() && rest.back() == '\\') rest.pop_back();
    if (rest.empty() || rest.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return std::nullopt;
    std::vector<std::string> paths;
    for (size_t start = 0; start <= rest.size();) {
        size_t end = rest.find('\\', start);
        if (end == std::string::npos) end = rest.size();
        if (end == start) return std::nullopt;
        *path += "\\" + rest.substr(start, end - start);
        paths.push_back(*path);
        start = end + 1;
    }
    return paths;
}

// The leading number of `text`, as a BASIC Val reads it: blanks, a sign, digits, a
// fraction and an exponent; 0 when there is none.
double LeadingNumber(const std::string &text) {
    size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos) return 0;
    size_t end = at;
    auto digits = [&] {
        size_t from = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        return end > from;
    };
    if (text[end] == '+' || text[end] == '-') ++end;
    bool whole = digits();
    bool fraction = false;
    if (end < text.size() && text[end] == '.') {
        ++end;
        fraction = digits();
    }
    if (!whole && !fraction) return 0;
    size_t mantissa_end = end;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        ++end;
        if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
        if (!digits()) end = mantissa_end;
    }
    return std::strtod(text.substr(at, end - at).c_str(), nullptr);
}

}  // namespace

void CreateRegKey(RegRoot root, const std::string &subkey) {
    std::optional<std::vector<std::string>> paths = KeyPaths(root, subkey);
    if (!paths) return;
    ChangeRegistryStore([&](RegistryStore &store) {
        bool added = false;
        for (const std::string &path : *paths) added = store.Add(path) || added;
        return added;
    });
}

int16_t SetRegValue(RegRoot root, const std::string &subkey, const std::string &value_name, const std::string &text) {
    std::optional<std::vector<std::string>> paths = KeyPaths(root, subkey);
    if (!paths) return 0;
    // A name is one quoted text on its line of the file.
    if (value_name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return 0;
    bool written = false;
    bool stored = ChangeRegistryStore([&](RegistryStore &store) {
        if (!store.Exists(paths->back())) return false;
        // A key known only through the keys below it gets a section of its own.
        store.Add(paths->back());
        RegistryKey &key = *store.Find(paths->back());
        RegistryValue *value = nullptr;
        for (RegistryValue &v : key.values) {
            if (v.name.size() == value_name.size() &&
                std::equal(v.name.begin(), v.name.end(), value_name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                }))
                value = &v;
        }
        uint32_t type = REG_SZ;
        if (value) {
            size_t size = value->data.size() + (value->type == REG_SZ ? 1 : 0);
            if (size > kRegValueLimit) return false;
            type = value->type;
        }
        std::string data;
        if (type == REG_SZ) {
            data = text.substr(0, text.find('\0'));  // texts cross as zero-terminated
        } else if (type == REG_DWORD) {
            double number = std::nearbyint(LeadingNumber(text));  // to even, as BASIC rounds
            if (!(number >= -2147483648.0 && number <= 4294967295.0)) return false;
            auto bits = static_cast<uint32_t>(static_cast<int64_t>(number));
            for (int i = 0; i < 4; ++i) data += static_cast<char>(bits >> (8 * i) & 0xff);
        } else {
            return false;
        }
        if (!value) {
            key.values.push_back({value_name, type, {}});
            value = &key.values.back();
        }
        value->data = std::move(data);
        written = true;
        return true;
    });
    return stored && written ? -1 : 0;
}

void DeleteRegKey(RegRoot root, const std::string &subkey) {
    std::optional<std::vector<std::string>> paths = KeyPaths(root, subkey);
    if (!paths) return;
    ChangeRegistryStore([&](RegistryStore &store) { return store.Remove(paths->back()); });
}

}  // namespace zelk

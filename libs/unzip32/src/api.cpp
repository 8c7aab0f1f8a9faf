// api.cpp: the two exported entry points; no exception crosses into the C caller.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "central_directory.h"
#include "engine.h"
#include "mapped_archive.h"
#include "member_job.h"
#include "result.h"
#include "safe_output/output.h"
#include "split_set.h"
#include "unzip32.h"

namespace {

void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

void say(const UnzipCallbacks *cb, const std::string &line) {
    if (!cb || !cb->print) return;
    std::string text = line + '\n';
    cb->print(text.c_str(), uint32_t(text.size()));
}

// The archive's name and `what`, said after the call failed: whatever failed may fail
// again here (the print callback itself, memory), and nothing may leave for the C caller.
void say_if_possible(const UnzipCallbacks *callbacks, const UnzipOptions *options, const std::string &what) noexcept {
    try {
        say(callbacks, (options && options->zip_file_name ? unzip32::printable(options->zip_file_name)
                                                          : std::string("(no archive)")) +
                           what);
    } catch (...) {
    }
}

int32_t single_entry_unzip(int32_t include_count, UnzipNameList *include_names, int32_t exclude_count,
                           UnzipNameList *exclude_names, UnzipOptions *options, UnzipCallbacks *callbacks) {
    if (!options || !options->zip_file_name || !*options->zip_file_name) return UZ_BAD_ARGUMENTS;
    if (include_count < 0 || include_count > 100 || exclude_count < 0 || exclude_count > 100 ||
        (include_count > 0 && !include_names) || (exclude_count > 0 && !exclude_names))
        return UZ_BAD_ARGUMENTS;
    const bool list = options->list != 0, test = options->test != 0;
    unzip32::Request req;
    if (options->extract_dir) req.extract_dir = options->extract_dir;
    if (callbacks && callbacks->staging && callbacks->staging->mode != UZ_STAGING_NONE) {
        const UnzipStaging &staging = *callbacks->staging;
        if ((staging.mode != UZ_STAGING_STAGE && staging.mode != UZ_STAGING_USE) || !staging.folder ||
            !*staging.folder || list || test)
            return UZ_BAD_ARGUMENTS;
        req.staging = staging.mode;
        req.staging_dir = staging.folder;
    }
    // Staging writes into its own folder only.
    if (req.staging == UZ_STAGING_STAGE) req.extract_dir = req.staging_dir;
    if (!list && !test && req.extract_dir.empty()) return UZ_BAD_ARGUMENTS;

    req.list = list;
    req.test = test;
    req.honor_dirs = options->honor_dirs != 0;
    req.overwrite = options->overwrite != 0;
    req.case_insensitive = options->case_insensitive != 0;
    req.archive_label = unzip32::printable(options->zip_file_name);
    req.shown_extract_dir = safe_output::ShownFolder(req.extract_dir);
    req.select_by_name = include_count > 0;
    for (int32_t i = 0; i < include_count; ++i)
        if (include_names->names[i]) req.includes.emplace_back(include_names->names[i]);
    for (int32_t i = 0; i < exclude_count; ++i)
        if (exclude_names->names[i]) req.excludes.emplace_back(exclude_names->names[i]);

    unzip32::MappedArchive archive;
    if (int err = archive.open(options->zip_file_name)) {
        std::string why = safe_output::ErrnoText(err);
        struct stat st;
        if (err == EISDIR) {
            why = "not a regular file";
            if (stat(options->zip_file_name, &st) == 0 && !S_ISREG(st.st_mode))
                why += std::string(": it is ") + unzip32::kind_of_file(st.st_mode);
        }
        say(callbacks, req.archive_label + ": cannot be opened: " + why);
        return UZ_NOT_FOUND;
    }
    req.mapped_file = true;
    // The last part of a split set: the earlier parts lie beside it, and are read in place.
    if (uint32_t last_disk = unzip32::end_record_disk(archive.bytes())) {
        unzip32::SplitParts parts;
        unzip32::PartProblem problem;
        const std::string set_size = std::to_string(uint64_t(last_disk) + 1) + " parts";
        if (!unzip32::open_split_parts(options->zip_file_name, last_disk, parts, problem)) {
            const std::string part = "part " + unzip32::printable(problem.part) + " of this split archive";
            if (problem.err == ENOENT)
                say(callbacks, req.archive_label + ": " + part + " (" + set_size + ") is missing");
            else if (!problem.why.empty())
                say(callbacks, req.archive_label + ": " + part + " is not a regular file: it is " + problem.why);
            else
                say(callbacks,
                    req.archive_label + ": " + part + " cannot be opened: " + safe_output::ErrnoText(problem.err));
            return UZ_NOT_FOUND;
        }
        if (int err = archive.adopt_earlier_parts(parts.fds, req.parts)) {
            say(callbacks,
                req.archive_label + ": the parts of this split archive cannot be read: " + safe_output::ErrnoText(err));
            return UZ_NOT_FOUND;
        }
    }
    // With a split set, `changed` watches the view of all its parts.
    req.changed = &archive.changed();
    // Tuning and measuring: UNZIP32_THREADS=N fixes the number of workers (1: none).
    if (const char *t = getenv("UNZIP32_THREADS")) req.threads = unsigned(std::clamp(atoi(t), 1, 64));
    int32_t code = unzip32::run_archive(archive.bytes(), req, callbacks);
    // A file rewritten in place at the same size faults nowhere; its time tells.
    if (!archive.check_unchanged()) {
        say(callbacks, req.archive_label + ": the archive changed while it was read");
        code = unzip32::fold_code(code, UZ_DATA_ERROR);
    }
    return code;
}

}  // namespace

extern "C" {

UNZIP32_API int32_t UzpVersion2(UnzipVersionInfo *info) {
    if (!info || info->length < sizeof(UnzipVersionInfo)) return UZ_BAD_ARGUMENTS;
    info->flags = 1;
    copy_text(info->version_text, sizeof(info->version_text), "1.0.0");
    copy_text(info->date_text, sizeof(info->date_text), __DATE__);
    copy_text(info->inflate_version_text, sizeof(info->inflate_version_text), "isal");
    std::memset(info->version_numbers, 0, sizeof(info->version_numbers));
    info->version_numbers[0] = 1;
    return UZ_OK;
}

UNZIP32_API int32_t Wiz_SingleEntryUnzip(int32_t include_count, UnzipNameList *include_names, int32_t exclude_count,
                                         UnzipNameList *exclude_names, UnzipOptions *options,
                                         UnzipCallbacks *callbacks) {
    try {
        return single_entry_unzip(include_count, include_names, exclude_count, exclude_names, options, callbacks);
    } catch (const std::bad_alloc &) {
        say_if_possible(callbacks, options, ": out of memory");
        return UZ_NO_MEMORY;
    } catch (const std::exception &e) {
        // Not the archive's fault: said as what it is, so the log does not blame the archive.
        say_if_possible(callbacks, options, std::string(": internal error of the zip library: ") + e.what());
        return UZ_INTERNAL_ERROR;
    } catch (...) {
        say_if_possible(callbacks, options, ": internal error of the zip library");
        return UZ_INTERNAL_ERROR;
    }
}

}  // extern "C"

// library_binding.h: the one way the program binds an archive library: loaded by file name
// on first use, the outcome of that first load kept for the rest of the run, one message
// box when it fails, and a fake table that a test puts in its place for a scope.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "backends/library_loader.h"
#include "toolkit/ui.h"

namespace zelk {

template <typename Table>
class LibraryBinding {
public:
    // Fills the table from the opened library; false when an entry point is missing (the
    // library's Error() then names it).
    using Resolver = bool (*)(LoadedLibrary &library, Table &table);

    // `consequence` ends the message box: what the user cannot do without the library.
    LibraryBinding(std::string file_name, Resolver resolve, std::string consequence)
        : file_name_(std::move(file_name)), resolve_(resolve), consequence_(std::move(consequence)) {}
    LibraryBinding(const LibraryBinding &) = delete;
    LibraryBinding &operator=(const LibraryBinding &) = delete;

    // The library's table, loading it from ui.LibraryFolder() (LoadedLibrary::Open) on
    // the first call. When that load fails, the call
    // that found out shows one message box naming the library and why; every later call
    // returns nullptr without a box and without searching again: a library that was not
    // there at the first archive is not there at the tenth.
    const Table *Get(Ui &ui) {
        if (fake_) return &*fake_;
        if (state_ == State::kNotTried) Load(ui.LibraryFolder());
        if (state_ == State::kFailedUntold) {
            state_ = State::kFailed;
            ui.MsgBox(error_ + "\n" + consequence_, kCritical, "error");
        }
        return state_ == State::kLoaded ? &table_ : nullptr;
    }

    // The same without a message box, for work started before the call that would show it:
    // a load that fails here is told by the next Get, as if Get had tried it.
    const Table *GetQuietly(const std::string &folder) {
        if (fake_) return &*fake_;
        if (state_ == State::kNotTried) Load(folder);
        return state_ == State::kLoaded ? &table_ : nullptr;
    }

    // Why the load failed; empty while it has not.
    const std::string &Error() const { return error_; }
    // True while a test's table stands in the library's place.
    bool Faked() const { return fake_.has_value(); }

    // A test's table in the library's place for the object's life; the binding is then
    // as it was before, a load already done or failed included.
    class ScopedFake {
    public:
        ScopedFake(LibraryBinding &binding, const Table &table) : binding_(binding), saved_(binding.fake_) {
            binding_.fake_ = table;
        }
        ~ScopedFake() { binding_.fake_ = saved_; }
        ScopedFake(const ScopedFake &) = delete;
        ScopedFake &operator=(const ScopedFake &) = delete;

    private:
        LibraryBinding &binding_;
        std::optional<Table> saved_;
    };

    // For a test of the loading itself: another file name and a fresh first load for the
    // object's life; then the file name and the load's outcome come back.
    class ScopedFileName {
    public:
        ScopedFileName(LibraryBinding &binding, std::string file_name)
            : binding_(binding),
              saved_name_(std::exchange(binding.file_name_, std::move(file_name))),
              saved_state_(std::exchange(binding.state_, State::kNotTried)),
              saved_table_(binding.table_),
              saved_error_(std::exchange(binding.error_, {})) {}
        ~ScopedFileName() {
            binding_.file_name_ = saved_name_;
            binding_.state_ = saved_state_;
            binding_.table_ = saved_table_;
            binding_.error_ = saved_error_;
        }
        ScopedFileName(const ScopedFileName &) = delete;
        ScopedFileName &operator=(const ScopedFileName &) = delete;

    private:
        LibraryBinding &binding_;
        std::string saved_name_;
        typename LibraryBinding::State saved_state_;
        Table saved_table_;
        std::string saved_error_;
    };

private:
    enum class State { kNotTried, kLoaded, kFailedUntold, kFailed };

    void Load(const std::string &folder) {
        state_ = State::kFailedUntold;
        library_ = std::make_unique<LoadedLibrary>();
        Table table{};
        if (!library_->Open(folder, file_name_) || !resolve_(*library_, table)) {
            error_ = library_->Error();
            return;
        }
        table_ = table;
        state_ = State::kLoaded;
    }

    std::string file_name_;
    Resolver resolve_;
    std::string consequence_;
    State state_ = State::kNotTried;
    Table table_{};
    std::string error_;
    // Freeing it leaves the library mapped (see LoadedLibrary): the table stays valid.
    std::unique_ptr<LoadedLibrary> library_;
    std::optional<Table> fake_;
};

}  // namespace zelk

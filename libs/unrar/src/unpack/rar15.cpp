// rar15.cpp: the RAR 1.5 decoder (not yet written: every entry fails as unsupported).
#include "unpack.h"

namespace unrar {

namespace {
class NotYet final : public Unpacker {
public:
    UnpackResult Unpack(PackedSource &, uint64_t, bool, UnpackedSink &) override {
        return {UnpackStatus::kUnsupported, "RAR 1.5 data is not decoded yet"};
    }
};
}  // namespace

std::unique_ptr<Unpacker> MakeRar15Unpacker() { return std::make_unique<NotYet>(); }

}  // namespace unrar

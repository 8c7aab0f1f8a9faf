// fuzz_par2_packets.cpp: libFuzzer target over the PAR2 packet reader and the set checks.
#include <cstdint>
#include <cstdio>

#include "checks/par2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Both ways of reading recovery slices: checked at once, or when a set needs them.
    checks::par2::PacketStore store(size == 0 || (data[0] & 1) == 0);
    const checks::par2::PacketReport report = store.Read(checks::par2::MemorySource(data, size));
    (void)report.Summary();
    checks::par2::PacketStore::Checked checked = store.Finish();
    // Every set that passed its checks is verified with none of its files present: the
    // verdict's arithmetic must hold for whatever the packets claim.
    for (const checks::par2::RecoverySet &set : checked.sets) {
        const checks::par2::SetVerdict verdict = checks::par2::Verify(
            set, [](const std::string &) { return std::string(); },
            [](const std::string &) -> const checks::FileDigests * { return nullptr; }, {}, 1);
        if (verdict.slices_found > verdict.slices.size()) __builtin_trap();
        (void)verdict.Repairable();
        for (const auto &[exponent, block] : set.recovery) (void)checks::par2::RecoveryBlockIntact(block);
    }
    return 0;
}

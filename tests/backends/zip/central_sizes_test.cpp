// The sizes a zip's central directory states, summed before an extraction, on archives
// made by Info-ZIP's zip and Python's zipfile.
#include "backends/zip/central_sizes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/temp_dir.h"

namespace zelk {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(StatedUnpackedSize, SumsTheDirectoryOfEveryKindOfArchive) {
    TempDir root;
    const std::string script =
        "import struct, zipfile\n"
        "def members(path, **kw):\n"
        "    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, **kw) as z:\n"
        "        for n, size in (('a', 10), ('b/c', 2000), ('d', 0)): z.writestr(n, b'x' * size)\n"
        "members('plain.zip')\n"
        "with zipfile.ZipFile('comment.zip', 'w') as z:\n"
        "    z.writestr('a', b'y' * 7); z.comment = b'PK\\x05\\x06 not the end' * 3\n"
        "open('sfx.zip', 'wb').write(b'MZ' + b'\\0' * 5000 + open('plain.zip', 'rb').read())\n"
        // A stated size the members do not have: the directory is what is read.
        "d = bytearray(open('plain.zip', 'rb').read()); i = d.find(b'PK\\x01\\x02')\n"
        "struct.pack_into('<I', d, i + 24, 3000000000); open('stated.zip', 'wb').write(bytes(d))\n"
        "open('notzip.zip', 'wb').write(b'plain text, no directory')\n";
    WriteFile(root / "make.py", script);
    ASSERT_EQ(
        std::system(
            ("cd '" + root.Path() + "' && python3 make.py && printf 12345 > five && zip -q -fz z64.zip five").c_str()),
        0);
    struct Case {
        const char *archive;
        std::optional<uint64_t> size;
    };
    for (const Case &c : {Case{"plain.zip", 2010}, Case{"comment.zip", 7}, Case{"sfx.zip", 2010},
                          Case{"stated.zip", 3000000000u + 2000}, Case{"z64.zip", 5}, Case{"notzip.zip", std::nullopt},
                          Case{"absent.zip", std::nullopt}}) {
        EXPECT_EQ(StatedUnpackedSize(root / c.archive), c.size) << c.archive;
    }
}

}  // namespace
}  // namespace zelk

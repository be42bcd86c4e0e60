// A folder listing as the server may send it: the first line is the Content-Type header, the
// rest the body. Decoding either gives entries or throws FormatError; nothing else may happen.
#include "api/api_errors.h"
#include "api/wire.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : input.left(newline);
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);
    try {
        const QList<FileEntry> entries = Wire::decodeListing(body, contentType);
        for (const FileEntry &entry : entries)
            (void)entry.sizeLabel();
    } catch (const FormatError &) { }
    return 0;
}

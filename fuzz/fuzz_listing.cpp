// A folder listing as the server may send it: the first line is the Content-Type header, the
// rest the body. Decoding either gives entries or throws FormatError; nothing else may happen.
// The fast first pass and the exact reader must agree on every answer: both fail, or both give
// the same entries.
#include "api/api_errors.h"
#include "api/wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

bool same(const FileEntry &a, const FileEntry &b)
{
    return a.name == b.name && a.isDir == b.isDir && a.size == b.size && a.mtime == b.mtime
        && a.rel == b.rel;
}

template<typename Decode>
std::optional<QList<FileEntry>> attempt(Decode decode)
{
    try {
        return decode();
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : input.left(newline);
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);

    const auto entries = attempt([&] { return Wire::decodeListing(body, contentType); });
    const auto exact = attempt([&] { return Wire::decodeListingExact(body, contentType); });
    if (entries.has_value() != exact.has_value())
        std::abort();
    if (!entries)
        return 0;
    if (entries->size() != exact->size())
        std::abort();
    for (qsizetype i = 0; i < entries->size(); ++i) {
        if (!same(entries->at(i), exact->at(i)))
            std::abort();
        (void)entries->at(i).sizeLabel();
    }
    return 0;
}

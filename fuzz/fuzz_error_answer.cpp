// An answer's status check: the first two bytes give the status, the next line the Content-Type,
// the rest the body. It returns, or throws ApiException or FormatError; nothing else may happen.
#include "api/api_errors.h"
#include "api/wire.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    Wire::HttpAnswer answer;
    answer.status = 100 + (data[0] << 8 | data[1]) % 500;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));
    const qsizetype newline = rest.indexOf('\n');
    answer.contentType = newline < 0 ? QByteArray() : rest.left(newline);
    answer.body = newline < 0 ? rest : rest.mid(newline + 1);
    try {
        Wire::check(answer, QStringLiteral("Filen hittades inte"));
    } catch (const ApiException &e) {
        (void)e.toString();
    } catch (const FormatError &) { }
    return 0;
}

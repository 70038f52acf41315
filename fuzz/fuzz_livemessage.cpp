// A message from the broker: the first line is its topic, the rest its payload. The reader that
// allocates nothing may take only what the JSON document path reads to the very same reading.
#include "meterserver/LiveMessage.h"
#include "meterserver/ReadingCheck.h"

#include <cstdlib>

using namespace quellit::meterserver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const LiveMessage reader(QStringLiteral("meters/+/reading"));
    static const qint64 now = *wallClockSeconds("2026-12-13 12:00:00");
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArrayView topic =
        newline < 0 ? QByteArrayView("meters/7/reading") : input.first(newline);
    const QByteArrayView payload = newline < 0 ? input : input.sliced(newline + 1);

    ReadingRow plain;
    ReadingRow document;
    QString reason;
    const bool plainRead = reader.readPlain(topic, payload, now, plain);
    const bool documentRead = reader.readDocument(topic, payload, now, document, reason);
    if (plainRead && (!documentRead || !(plain == document)))
        std::abort();
    if (!documentRead && reason.isEmpty())
        std::abort();
    return 0;
}

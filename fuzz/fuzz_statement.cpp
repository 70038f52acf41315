// Statement texts against the catalogue matcher. Whatever it accepts must be exactly what the
// client's statement builder makes from the values it took out.
#include "meterserver/Catalogue.h"
#include "protocol/Statements.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto matched = quellit::meterserver::matchStatement(text);
    if (matched && quellit::protocol::buildStatement(matched->statement, matched->values) != text)
        std::abort();
    return 0;
}

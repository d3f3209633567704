// libFuzzer target: payload descriptors. The input is a descriptor text, optionally followed by
// a NUL byte and a line of values; an accepted descriptor decodes the whole input as a payload
// and encodes the line.
#include <Poco/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/data_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(data, 0, size);
    const size_t textSize = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    const std::string descriptorText(text, textSize);
    const std::string line = nul ? std::string(text + textSize + 1, size - textSize - 1) : "";

    DataDescriptor descriptor;
    if (!descriptor.parse(descriptorText)) {
        return 0;
    }
    if (descriptor.fields().empty() || descriptor.byteSize() <= 0 ||
        static_cast<size_t>(descriptor.byteSize()) > DataDescriptor::kMaxBytes) {
        __builtin_trap();  // an accepted descriptor always describes a record that fits
    }

    std::vector<DecodedValue> values;
    const size_t consumed = descriptor.decode(data, size, values, (size & 1) != 0);
    if (consumed > size || values.size() > static_cast<size_t>(descriptor.valueCount())) {
        __builtin_trap();
    }

    std::vector<uint8_t> record(64, 0);
    try {
        const size_t used = descriptor.encode(line, record.data(), record.size());
        if (used > record.size()) __builtin_trap();
    } catch (const Poco::SyntaxException&) {
        // a word that is not a number
    }
    return 0;
}

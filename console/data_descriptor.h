#pragma once
// Payload descriptors: a short text that lays out a packed binary record field by field (type,
// width in bits, fixed-point fraction, byte order, repetition, padding). One bit cursor serves
// both directions: decode (record bytes to values, for the event printer) and encode (a text
// line of values to record bytes, for data injection). The cursor counts bits from the least
// significant bit of the first byte upwards: bit k is bit k mod 8 of byte k div 8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Kind of a field and of a decoded value.
enum DescriptorKind : int32_t {
    DESCRIPTOR_UNSIGNED = 0,
    DESCRIPTOR_SIGNED = 1,
    DESCRIPTOR_FLOAT = 2,
    DESCRIPTOR_CHAR = 3,
};

// One parsed field, in descriptor order (repeats expanded).
struct DescriptorField {
    int32_t kind = DESCRIPTOR_SIGNED;  // a DescriptorKind
    int32_t width = 32;                // bits, 1..64 (float 32, double 64, character 8)
    int32_t q = 0;                     // fraction bits of a fixed-point integer; 0: plain integer
    bool skip = false;                 // padding: consumed, gives no value
    int32_t index = 0;                 // position in a repeated group, counting down to 0
    bool bigEndian = false;            // bytes stored most significant first
};

// One decoded value: the kind and 8 bytes holding a uint64 (unsigned), an int64 (signed), a
// double (float) or a character in the lowest byte with the other bytes zero.
struct DecodedValue {
    int32_t kind = DESCRIPTOR_UNSIGNED;
    uint64_t bits = 0;  // the 8 bytes of the value

    uint64_t asUnsigned() const { return bits; }
    int64_t asSigned() const;
    double asDouble() const;  // the 8 bytes read as a double
    char asChar() const { return static_cast<char>(bits & 0xff); }
};

class DataDescriptor {
public:
    // The largest record a descriptor may describe: the most bytes a device FIFO (counted in
    // 16 bits) can take at once. Longer descriptors are refused by parse.
    static constexpr std::size_t kMaxBytes = 65535;

    // Parses the text: pieces separated by blanks, tabs or line feeds, each of the form
    //   [#|-|*]{f|flt|float|d|dbl|double|str|string|char|{u|uint|s|sint|int}[W][qQ][_t]}[le|be][[N]|@N]
    // in any letter case. Fails (false) for a piece of another form, an integer width above 64,
    // a fraction or repeat count that does not fit, a descriptor longer than kMaxBytes, or no
    // field at all. On failure the descriptor keeps its previous content entirely.
    bool parse(const std::string& text);

    // Decodes up to `count` bytes into `out` (emptied first), field by field, stopping at the
    // first field that does not fit. With numbersAsDouble every integer comes out as a double
    // (kind float); fixed-point integers (q > 0) always do. Returns the bytes consumed.
    std::size_t decode(const uint8_t* bytes, std::size_t count, std::vector<DecodedValue>& out,
                       bool numbersAsDouble) const;

    // Encodes one text line of values into `out` (which the caller has zero-filled), at most
    // `capacity` bytes. The words of the line (separated by blanks or tabs) are taken in field
    // order: a skip field consumes a word without using it; a run of character fields takes one
    // word, a character per field, starting at the word's first character (0 past its end);
    // every other field takes a word: integers in decimal (',' as thousands separator) or, after
    // "0x", in hexadecimal; floats in decimal ('.' point, ',' thousands). Fraction bits do not
    // scale values read from text. The values are packed with the bit cursor; a big-endian field
    // is byte-reversed as in decoding; skip fields leave their bits untouched, and those after
    // the last value take no room. Packing stops when a field would pass the capacity. Returns
    // the bytes used (0 when nothing was written). A word that cannot be read throws
    // Poco::SyntaxException.
    std::size_t encode(const std::string& line, uint8_t* out, std::size_t capacity) const;

    const std::vector<DescriptorField>& fields() const { return fields_; }
    int32_t valueCount() const { return valueCount_; }  // fields that are not skip fields
    int32_t byteSize() const { return byteSize_; }      // width of all fields, whole bytes
    const std::string& text() const { return text_; }   // text of the last successful parse

private:
    std::vector<DescriptorField> fields_;
    int32_t valueCount_ = 0;
    int32_t byteSize_ = 0;
    std::string text_;
};

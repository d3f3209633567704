// "decode": user payload descriptors for the event printer.
#include "console/command_decode.h"

#include "console/command_line.h"
#include "console/event_data_printer.h"
#include "console/sensor_args.h"

#include <stdexcept>
#include <vector>

namespace {

// Describes to the user the token grammar that the printer's setDescriptor parses.
const char* const kLongHelp =
    "Synopsys: decode sensor_id [descriptor]\n"
    "descriptor: space separated tokens, each of the form\n"
    "  [#|-|*]{f|flt|float|d|dbl|double|{s|sint|int|u|uint}[XX][qYY][_t]}[le|be]['['ZZ']'|@ZZ]\n"
    "where [] marks an optional part, {a|b} a choice, '[' a literal bracket, and:\n"
    "  #, - or *          skip the field (padding: read but not displayed)\n"
    "  f, flt, float      floating point number, assumed 4 bytes\n"
    "  d, dbl, double     floating point number, assumed 8 bytes\n"
    "  s, sint, int       signed integer\n"
    "  u, uint            unsigned integer\n"
    "  XX                 integer length in bits: 8, 16, 24, 32, 40, 48, 56 or 64 (32 by "
    "default)\n"
    "  qYY                fixed point integer with YY fraction bits\n"
    "  _t                 accepted for compatibility with the standard integer type names\n"
    "  le, be             little-endian (default) or big-endian byte order\n"
    "  [ZZ] or @ZZ        the field is repeated ZZ times\n"
    "Letter case does not matter.\n"
    "Example: decode acc f f f #u8[12] u8\n"
    "Empty descriptor will reset the decoding to default decoder";

}  // namespace

// The printer pointer is stored as given; a null one is only detected when a command reaches the
// printer.
CommandDecode::CommandDecode(EventDataPrinter* printer)
    : Command("decode", "configure how sensor events data are decoded", kLongHelp), printer_(printer) {}

bool CommandDecode::execute(const std::string& args) {
    std::vector<std::string> words;
    int sensor = -1;
    // A missing or unknown sensor returns false here, before the printer is checked. So a null
    // printer only raises its exception for a valid sensor.
    if (!readSensorCommand(args, 1, words, sensor)) return false;
    // The words after the sensor are joined again with single blanks. When there are none, the
    // descriptor is empty, which brings back the type's built-in format.
    const std::string descriptor = joinWords(words, 1);
    if (!printer_) throw std::runtime_error("No event data printer");
    return printer_->setDescriptor(sensor, descriptor);  // the printer drops the wake-up bit
}

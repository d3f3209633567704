/*
 * Console commands that reach the device through commandDevice(): each execute checks its words
 * with the console's argument readers, turns them into a key and text, raw bytes or a register
 * address, makes its device call and prints any answer inside a ConsoleText scope. setconfig and
 * getconfig move settings either as text under a key or as raw bytes under "CUSTOM"; writememsreg
 * and readmemsreg reach registers behind a sensor. dumpflash reads the whole flash image once per
 * run and either writes it to a file or compares it with one, reporting file problems on stderr.
 */
#include "quorix/commands_config.h"

#include "console/command_line.h"
#include "console/event_output.h"
#include "console/sensor_args.h"
#include "device/check_rc.h"
#include "device/device_client.h"
#include "device/errors.h"
#include "device/matrix_setting.h"
#include "device/sensor_types.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Lets unique_ptr close the FILE when the scope ends, on every return path.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A mounting matrix handed over as a setting gets the check of the setmatrix command: when the
// value holds nine numbers, each must lie within [-1, 1].
void checkMatrixSetting(const std::string& value) {
    float m[9];
    if (!scanMatrix(value, m)) {
        return;  // the device client reports a value it cannot read
    }
    if (!matrixInUnitRange(m)) {
        checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'mmatrix' setting");
    }
}

// Hexadecimal bytes of words[first..]: a word that is no number is skipped; false when a number
// does not fit in a byte.
bool readHexBytes(const std::vector<std::string>& words, std::size_t first,
                  std::vector<uint8_t>& bytes) {
    for (std::size_t i = first; i < words.size(); ++i) {
        uint32_t v = 0;
        // A word that is no number is skipped: "setconfig acc 1 x 2" sends the two bytes 0x01 and
        // 0x02.
        if (!parseHexArg(words[i], v)) continue;
        // One value above 0xff, as 0x100, refuses the whole command; the bytes already pushed are
        // never sent because the caller returns false.
        if (v > 0xffu) return false;
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// A register address: hexadecimal within 16 bits.
bool readRegister(const std::string& word, uint16_t& reg) {
    uint32_t v = 0;
    // A word that does not parse and a value above 0xffff, as 0x10000, are both refused and leave
    // reg unchanged.
    if (!parseHexArg(word, v) || v > 0xffffu) return false;
    reg = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

// ---- setconfig / getconfig ---------------------------------------------------------------------

CommandSetConfig::CommandSetConfig()
    : Command("setconfig", "configure sensor",
              "Synopsys: setconfig sensor settings1=value1 [settings2=value2] [...]\n"
              "          setconfig sensor value0 [value1] [...]\n"
              "Refer to device documentation for available settings.") {}

bool CommandSetConfig::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    // The 2 is the smallest number of words this command takes, words[0] being the sensor;
    // words[1] is read right after.
    if (!readSensorCommand(args, 2, words, sensor)) return false;

    std::string key;
    std::string value;
    const std::size_t eq = words[1].find('=');
    if (eq != std::string::npos) {
        // Only the second word is searched for "="; the words after it belong to the value.
        key = words[1].substr(0, eq);
        value = words[1].substr(eq + 1);
        // The following words are joined back with single blanks, so a nine-number matrix typed
        // after "key=" arrives as one value.
        for (std::size_t i = 2; i < words.size(); ++i) value += " " + words[i];
        // Only a mounting-matrix key gets the range check, and it runs before anything reaches the
        // device.
        if (isMountingMatrixKey(key)) checkMatrixSetting(value);
    } else {
        std::vector<uint8_t> bytes;
        // Raw form: every word from the second on is a hexadecimal byte, carried as the characters
        // of the value string under key "CUSTOM", so a zero byte stays inside the value.
        if (!readHexBytes(words, 1, bytes)) return false;
        key = "CUSTOM";
        value.assign(bytes.begin(), bytes.end());
    }
    // The device call's answer becomes the command's result.
    return commandDevice().setSensorConfigLocked(sensor, key, value);
}

CommandGetConfig::CommandGetConfig()
    : Command("getconfig", " retrieve sensor configuration",
              "Synopsys: getconfig sensor settings\n"
              "          getconfig sensor\n"
              "Refer to device documentation for available settings.") {}

bool CommandGetConfig::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    if (!readSensorCommand(args, 1, words, sensor)) return false;

    std::string out;
    // Exactly two words is the key form; one word, or a key followed by more words, reads the
    // CUSTOM bytes instead.
    if (words.size() == 2) {
        if (!commandDevice().getSensorConfigLocked(sensor, words[1], out)) return false;
        ConsoleText text;
        std::printf("GET_CONFIG(%s) : %s=\n%s\n", qel_sensor_name(sensor), words[1].c_str(), out.c_str());
        return true;
    }
    if (!commandDevice().getSensorConfigLocked(sensor, "CUSTOM", out)) return false;
    ConsoleText text;
    std::printf("GET_CONFIG(%s) : CUSTOM=\n", qel_sensor_name(sensor));
    // Each byte goes through unsigned char, so 0x80 to 0xff print as themselves instead of as
    // sign-extended negative values.
    for (unsigned char byte : out) std::printf(" 0x%x", byte);
    std::printf("\n");
    return true;
}

// ---- writememsreg / readmemsreg ----------------------------------------------------------------

CommandWriteMemsReg::CommandWriteMemsReg()
    : Command("writememsreg", "Write to mems register",
              "Synopsys: writememsreg sensor_id register value0 [value1] [...]") {}

bool CommandWriteMemsReg::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    uint16_t reg = 0;
    // At least three words: sensor, 16-bit hexadecimal register, then the byte words.
    if (!readSensorCommand(args, 3, words, sensor) || !readRegister(words[1], reg)) return false;
    std::vector<uint8_t> bytes;
    // The count is passed as uint16_t, so more than 65535 bytes is refused instead of being cut
    // short. Since non-numbers are skipped, the list may still end up empty, as in "writememsreg
    // acc 10 x".
    if (!readHexBytes(words, 2, bytes) || bytes.size() > std::numeric_limits<uint16_t>::max()) {
        return false;
    }
    // A valid buffer even when no byte was read.
    const uint8_t none = 0;
    commandDevice().writeMemsRegister(sensor, reg, bytes.empty() ? &none : bytes.data(),
                                      static_cast<uint16_t>(bytes.size()));
    return true;
}

CommandReadMemsReg::CommandReadMemsReg()
    : Command("readmemsreg", "Read from mems register",
              "Synopsys: readmemsreg sensor_id register [len]") {}

bool CommandReadMemsReg::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    uint16_t reg = 0;
    if (!readSensorCommand(args, 2, words, sensor) || !readRegister(words[1], reg)) return false;
    // With no third word, one byte is read.
    uint32_t length = 1;
    if (words.size() == 3) {
        if (!parseDecimalUnsigned(words[2], length)) return false;
        // Cut to kMaxLength so the fixed buffer below never overruns: 1000 reads 256 bytes, and 0
        // reads nothing and prints an empty list.
        length = std::min<uint32_t>(length, kMaxLength);
    }
    // Zero-filled, so any byte the device leaves unset prints as 0x0.
    uint8_t data[kMaxLength] = {};
    commandDevice().readMemsRegister(sensor, reg, data, static_cast<uint16_t>(length));
    ConsoleText text;
    std::printf("READ MEMS REG(%s) 0x%x[%d]=", qel_sensor_name(sensor), reg, static_cast<int>(length));
    for (uint32_t i = 0; i < length; ++i) std::printf(" 0x%x", data[i]);
    std::printf("\n");
    return true;
}

// ---- dumpflash ---------------------------------------------------------------------------------

namespace {

// Each read of the compare file asks for this many bytes; the loop below depends on kFlashSize
// (65536) being a whole number of chunks (64).
constexpr std::size_t kChunkSize = 1024;

void reportOpenFailure() {
    std::fprintf(stderr, "Could not open file.\n");
}

void dumpToFile(DeviceClient& device, const std::string& path) {
    // "wb+" creates the file or truncates an existing one before the flash is read.
    FilePtr file(std::fopen(path.c_str(), "wb+"));
    if (!file) {
        reportOpenFailure();
        return;
    }
    // The device fills a zero-initialised buffer of exactly kFlashSize bytes, which is written
    // whole.
    std::vector<uint8_t> flash(CommandDumpFlash::kFlashSize, 0);
    device.dumpFlash(flash.data());
    const bool written = std::fwrite(flash.data(), 1, flash.size(), file.get()) == flash.size();
    // The pointer is released so FilePtr does not close it a second time. A failed close is
    // reported like a failed write, because buffered data is only flushed at close.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) std::fprintf(stderr, "Could not write file.\n");
}

// Compares the flash with the file: at the first difference (compare), or listing every
// differing byte (details). A file shorter than the flash never compares equal. The file is read
// before the device is asked: a file that opens but cannot be read (a directory, a read error) is
// reported as such and nothing is compared.
void compareWithFile(DeviceClient& device, const std::string& path, bool details) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        reportOpenFailure();
        return;
    }
    std::vector<uint8_t> contents(CommandDumpFlash::kFlashSize, 0);
    std::size_t fileBytes = 0;
    // Reads in chunks until the buffer is full or a read comes back short: a 1500-byte file gives
    // 1024 then 476 and stops. Bytes past 65536 are never read, so a longer file whose first 64
    // KiB match compares equal.
    while (fileBytes < contents.size()) {
        const std::size_t got = std::fread(contents.data() + fileBytes, 1, kChunkSize, file.get());
        fileBytes += got;
        if (got < kChunkSize) break;
    }
    // ferror separates a failed read from a file that simply ended early, which is handled as a
    // short file below.
    if (std::ferror(file.get())) {
        std::fprintf(stderr, "Cannot read file '%s'\n", path.c_str());
        return;
    }
    std::vector<uint8_t> flash(CommandDumpFlash::kFlashSize, 0);
    device.dumpFlash(flash.data());

    ConsoleText text;
    bool differs = false;
    // Only the bytes the file supplied are compared; the rest of the flash is covered by the
    // short-file rule.
    for (std::size_t i = 0; i < fileBytes; ++i) {
        if (contents[i] == flash[i]) continue;
        differs = true;
        // compare mode stops at the first difference, while details goes on and prints every one.
        if (!details) break;
        std::printf("Difference found at address 0x%04zx. Expected 0x%02x, Actual 0x%02x\n", i,
                    contents[i], flash[i]);
    }
    const bool shortFile = fileBytes < flash.size();
    if (details && shortFile) {
        std::printf("The input file ends after %zu bytes; flash holds %zu bytes.\n", fileBytes,
                    flash.size());
    }
    // compare prints one verdict, different for any difference or a short file. details prints no
    // verdict when it listed differences or the short-file line. Both modes print "same" only when
    // neither happened.
    if (!details && (differs || shortFile)) {
        std::printf("The contents of flash and the input file are different!\n");
    } else if (!differs && !shortFile) {
        std::printf("The contents of flash and the input file are the same\n");
    }
}

}  // namespace

CommandDumpFlash::CommandDumpFlash()
    : Command("dumpflash", "dump or compare flash memory",
              "Synopsys: dumpflash                     dump flash to file flash{date-time}.bin\n"
              "          dumpflash [filename]          dump flash to the given file\n"
              "          dumpflash compare [filename]  compare flash with the given file\n"
              "          dumpflash details [filename]  compare flash with the given file and "
              "show the differences") {}

std::string CommandDumpFlash::defaultFileName() {
    // A default Poco::Timestamp is the current time, and the formatter writes its fields in UTC.
    return Poco::DateTimeFormatter::format(Poco::Timestamp(), "./flash_%Y-%m-%d-%H-%M-%S.bin");
}

bool CommandDumpFlash::execute(const std::string& args) {
    StdoutFlush flush;
    const std::vector<std::string> words = splitWords(args);
    // Decided for any word count; it matters for one word (refused) and two words (the compare
    // path).
    const bool compareForm = !words.empty() && (words[0] == "compare" || words[0] == "details");

    if (words.empty()) {
        dumpToFile(commandDevice(), defaultFileName());
    } else if (words.size() == 1) {
        // "compare" or "details" without a file name is not a file name.
        if (compareForm) return false;
        dumpToFile(commandDevice(), words[0]);
    } else if (words.size() == 2 && compareForm) {
        compareWithFile(commandDevice(), words[1], words[0] == "details");
    } else {
        reportOpenFailure();
    }
    // File problems go to stderr only; the command still counts as done.
    return true;
}

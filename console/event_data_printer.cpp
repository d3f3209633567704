// Payload text of sensor events: built-in formats per sensor type and user descriptors.
#include "console/event_data_printer.h"

#include "device/platform.h"
#include "device/sensor_types.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

namespace {

// --- name tables ---

const char* lookup(const char* const* names, int64_t count, int32_t code) {
    // The sign is dropped, so -3 and 3 both pick entry 3. Widening to 64 bits first lets INT32_MIN
    // be negated without overflow.
    int64_t index = code < 0 ? -static_cast<int64_t>(code) : code;
    // Codes at or past count, and null slots, give "UNKNOWN". For example, activityName(7) with
    // count 7 gives "UNKNOWN".
    return index < count && names[index] ? names[index] : "UNKNOWN";
}

// Slot 0 is null, so code 0 maps to "UNKNOWN" through lookup rather than to a name.
const char* const kActivityNames[] = {nullptr,      "IN_VEHICLE", "WALKING", "RUNNING",
                                      "ON_BICYCLE", "TILT",       "STILL"};
const char* const kActivityNamesExtended[] = {nullptr,          "WALKING",
                                              "RUNNING",        "ON_BICYCLE",
                                              "IN_VEHICLE_SIT", "IN_VEHICLE_STAND",
                                              "STILL_SIT",      "STILL_STAND"};
// Unlike the activity tables, code 0 here has its own name.
const char* const kSleepStateNames[] = {"NOT DEFINE", "RESTLESS", "LIGHT", "DEEP"};

// --- little-endian payload fields ---

uint32_t u32At(const uint8_t* d, int o) { return qel_read_u32_le(d + o); }
// Reinterprets the little-endian bits, so the bytes ff ff ff ff read as -1.
int32_t i32At(const uint8_t* d, int o) { return static_cast<int32_t>(u32At(d, o)); }
uint64_t u64At(const uint8_t* d, int o) {
    // The low word is at o and the high word at o+4. The cast to 64 bits before the shift keeps
    // the high word from being shifted out.
    return static_cast<uint64_t>(u32At(d, o)) | static_cast<uint64_t>(u32At(d, o + 4)) << 32;
}
int16_t i16At(const uint8_t* d, int o) { return static_cast<int16_t>(qel_read_u16_le(d + o)); }
// Copies the bits into a float with memcpy instead of casting pointers, then widens to double for
// printf's %f.
double floatAt(const uint8_t* d, int o) {
    const uint32_t bits = u32At(d, o);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return static_cast<double>(f);
}

// Text accumulated in a caller's buffer; output that does not fit is cut (never overrun).
class Text {
public:
    // Writes the terminator at once, so an event that adds nothing yields an empty string. This
    // needs size of at least 1, which formatDefault checks before constructing.
    Text(char* buf, std::size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }

    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // Once only the terminator's byte is left, further output is dropped.
        if (len_ + 1 >= size_) return;
        va_list args;
        va_start(args, format);
        // vsnprintf returns the length it wanted, which may exceed what fit.
        const int n = std::vsnprintf(buf_ + len_, size_ - len_, format, args);
        va_end(args);
        // The min keeps len_ at the truncated length: with size 16, len_ 10 and n 12, len_ becomes
        // 15. A negative n leaves len_ unchanged.
        if (n > 0) len_ = std::min(len_ + static_cast<std::size_t>(n), size_ - 1);
    }

    // Each byte becomes five characters, as in "0x3f ".
    void hexBytes(const uint8_t* d, std::size_t count) {
        static const char kDigits[] = "0123456789abcdef";
        // The loop runs only while six bytes remain (five for the item, one for the terminator),
        // so a partial item is never written.
        for (std::size_t i = 0; i < count && len_ + 5 < size_; ++i) {
            buf_[len_++] = '0';
            buf_[len_++] = 'x';
            buf_[len_++] = kDigits[d[i] >> 4];
            buf_[len_++] = kDigits[d[i] & 15];
            buf_[len_++] = ' ';
        }
        // Terminates also when count is 0 or nothing fit.
        buf_[len_] = '\0';
    }

    std::size_t length() const { return len_; }

private:
    char* buf_;
    std::size_t size_;
    std::size_t len_ = 0;
};

// "0 - UNKNOWN", or "<v> - BEGIN|END  '<name>'".
void addActivity(Text& t, int32_t v, const char* (*name)(int32_t)) {
    // Code 0 has no direction, so it gets no BEGIN or END.
    if (v == 0) {
        t.add("0 - UNKNOWN");
    } else {
        // A positive code marks a start and a negative one an end; the name comes from the
        // magnitude. For example, -2 with activityName gives "-2 - END   'WALKING'", where %-5s
        // pads END to five characters.
        t.add("%d - %-5s '%s'", v, v > 0 ? "BEGIN" : "END", name(v));
    }
}

// Three floats at offsets 0, 4 and 8, then one byte at accuracyAt. That offset is 24 for the
// motion types and 12 for orientation.
void addThreeFloatsAndByte(Text& t, const uint8_t* d, int accuracyAt) {
    t.add("%f %f %f %d", floatAt(d, 0), floatAt(d, 4), floatAt(d, 8), d[accuracyAt]);
}

}  // namespace

const char* activityName(int32_t code) {
    // The counts passed to lookup equal the table lengths (7, 8 and 4).
    return lookup(kActivityNames, 7, code);
}

const char* activityNameExtended(int32_t code) {
    return lookup(kActivityNamesExtended, 8, code);
}

const char* sleepStateName(int32_t code) {
    return lookup(kSleepStateNames, 4, code);
}

EventDataPrinter::EventDataPrinter() = default;

EventDataPrinter::~EventDataPrinter() = default;

void EventDataPrinter::print(const SensorEvent& event, FILE* out) {
    // One lock covers the descriptor lookup and the shared scratch (values_, printed_), so
    // concurrent callers neither interleave nor race on them.
    std::lock_guard<std::mutex> lock(mutex_);
    // printed_ is reused across calls; clearing it leaves only this event's text.
    printed_.clear();
    appendLocked(event, printed_);
    // Nothing is written when the payload text is empty.
    if (printed_.size() > 0) std::fwrite(printed_.data(), 1, printed_.size(), out);
}

void EventDataPrinter::append(const SensorEvent& event, EventText& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    appendLocked(event, text);
}

void EventDataPrinter::appendLocked(const SensorEvent& event, EventText& text) {
    // Only the type bits select the descriptor, so the wake-up variant of a sensor shares its
    // descriptor.
    const auto it = descriptors_.find(static_cast<int>(event.sensor & QEL_SENSOR_TYPE_MASK));
    if (it == descriptors_.end()) {
        appendDefault(event, text);
        return;
    }
    it->second.decode(event.data, sizeof event.data, values_, true);
    for (const DecodedValue& v : values_) {
        // Every value, the last included, is followed by a space.
        text.add("%lf ", v.asDouble());
    }
}

bool EventDataPrinter::setDescriptor(int sensor, const std::string& text) {
    // -1 is refused before masking. Any other negative value goes through uint32_t and is masked
    // like a positive one.
    if (sensor == -1) return false;
    const int type = static_cast<int>(static_cast<uint32_t>(sensor) & QEL_SENSOR_TYPE_MASK);
    // Removal succeeds even when the type had no descriptor.
    if (text.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        descriptors_.erase(type);
        return true;
    }
    DataDescriptor parsed;  // parsed aside: a bad text leaves the current layout in place
    if (!parsed.parse(text)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Parsing ran outside the lock, so only the replacement holds up printing.
    descriptors_[type] = std::move(parsed);
    return true;
}

void EventDataPrinter::appendDefault(const SensorEvent& event, EventText& text) {
    // Reserves room for the longest built-in text and commits only the length actually formatted.
    text.commit(formatDefault(event, text.reserve(kDefaultTextSize), kDefaultTextSize));
}

std::size_t EventDataPrinter::formatDefault(const SensorEvent& event, char* buf,
                                            std::size_t size) {
    // A zero-size buffer cannot hold the terminator that Text writes in its constructor.
    if (size == 0) return 0;
    Text t(buf, size);
    const uint8_t* d = event.data;
    switch (event.sensor & QEL_SENSOR_TYPE_MASK) {
    // The reserved type yields an empty text.
    case SENSOR_RESERVED:
        break;
    case SENSOR_ACCELEROMETER:
    case SENSOR_MAGNETOMETER:
    case SENSOR_GYROSCOPE:
    case SENSOR_GRAVITY:
    case SENSOR_LINEAR_ACCELERATION:
        addThreeFloatsAndByte(t, d, 24);
        break;
    case SENSOR_ORIENTATION:
        addThreeFloatsAndByte(t, d, 12);
        break;
    case SENSOR_UNCAL_MAGNETOMETER:
    case SENSOR_UNCAL_GYROSCOPE:
        t.add("%f %f %f %f %f %f %d", floatAt(d, 0), floatAt(d, 4), floatAt(d, 8), floatAt(d, 12),
              floatAt(d, 16), floatAt(d, 20), d[24]);
        break;
    case SENSOR_EIS:
        // Same as the uncalibrated types except the last field, which is a signed 16-bit value at
        // 24 instead of a byte.
        t.add("%f %f %f %f %f %f %d", floatAt(d, 0), floatAt(d, 4), floatAt(d, 8), floatAt(d, 12),
              floatAt(d, 16), floatAt(d, 20), i16At(d, 24));
        break;
    case SENSOR_ROTATION_VECTOR:
    case SENSOR_GAME_ROTATION_VECTOR:
    case SENSOR_GEOMAG_ROTATION_VECTOR:
    case SENSOR_3AXIS:
    case SENSOR_PRED_QUAT_0:
    case SENSOR_PRED_QUAT_1:
        t.add("%f %f %f %f %f %d", floatAt(d, 0), floatAt(d, 4), floatAt(d, 8), floatAt(d, 12),
              floatAt(d, 16), d[20]);
        break;
    case SENSOR_LIGHT:
    case SENSOR_PROXIMITY:
        t.add("%u", u32At(d, 0));
        break;
    case SENSOR_PRESSURE:
    case SENSOR_SMD:
    case SENSOR_STEP_DETECTOR:
    case SENSOR_TILT_DETECTOR:
    case SENSOR_WAKE_GESTURE:
    case SENSOR_GLANCE_GESTURE:
    case SENSOR_PICK_UP_GESTURE:
    case SENSOR_B2S:
    case SENSOR_SHAKE:
    case SENSOR_DOUBLE_TAP:
    case SENSOR_SEDENTARY_REMIND:
    case SENSOR_LOW_G:
    case SENSOR_HIGH_G:
        t.add("%d", i32At(d, 0));
        break;
    case SENSOR_TEMPERATURE:
    case SENSOR_HUMIDITY:
    case SENSOR_AMBIENT_TEMPERATURE:
        t.add("%f", floatAt(d, 0));
        break;
    case SENSOR_STEP_COUNTER:
        // The 64-bit count is assembled from two little-endian words.
        t.add("%llu", static_cast<unsigned long long>(u64At(d, 0)));
        break;
    case SENSOR_HEART_RATE:
        t.add("%f %hhu %hhu", floatAt(d, 0), d[4], d[5]);
        break;
    case SENSOR_BAC:
        addActivity(t, i32At(d, 0), activityName);
        break;
    case SENSOR_BAC_EXTENDED:
        addActivity(t, i32At(d, 0), activityNameExtended);
        break;
    case SENSOR_PDR:
        // Fixed point with 15 fraction bits: a raw 49152 prints as 1.500000.
        t.add("%f ", static_cast<double>(u32At(d, 0)) / 32768.0);
        break;
    case SENSOR_OIS_0:
    case SENSOR_RAW_ACCELEROMETER:
    case SENSOR_RAW_GYROSCOPE:
    case SENSOR_RAW_MAGNETOMETER:
    case SENSOR_HIGH_RATE_GYRO:
    case SENSOR_OIS_1:
        t.add("%d %d %d", i32At(d, 0), i32At(d, 4), i32At(d, 8));
        break;
    case SENSOR_RAW_TEMPERATURE:
        // With %#08x the 0x prefix counts toward the width of 8, so 255 prints as 0x0000ff.
        t.add("%d ( %#08x )", i32At(d, 0), u32At(d, 0));
        break;
    case SENSOR_CUSTOM_PRESSURE:
        t.add("%d %f %d %f ", i32At(d, 0), floatAt(d, 4), i32At(d, 8), floatAt(d, 12));
        break;
    case SENSOR_QVARM:
        t.add("%d %d %d %d %d %d", d[0], d[1], d[2], d[3], d[4], d[5]);
        break;
    case SENSOR_RAW_PPG:
        t.add("%u %hhu", u32At(d, 0), d[4]);
        break;
    case SENSOR_HRV:
        // A byte at 0, then four signed 16-bit values at 2, 4, 6 and 8; byte 1 is not printed.
        t.add("%hhu %hd %hd %hd %hd", d[0], i16At(d, 2), i16At(d, 4), i16At(d, 6), i16At(d, 8));
        break;
    case SENSOR_SLEEP_ANALYSIS:
        // The state name comes from byte 0; fields resume at offset 4.
        t.add("%s timestamp %u onset %d latency %d time in bed %u total sleep time %u "
              "efficiency %hhu",
              sleepStateName(d[0]), u32At(d, 4), i32At(d, 8), i32At(d, 12), u32At(d, 16),
              u32At(d, 20), d[24]);
        break;
    case SENSOR_BAC_STATISTICS:
        // Eleven unsigned words at offsets 0 to 40, space-separated with no leading space.
        for (int i = 0; i < 11; ++i) t.add(i ? " %u" : "%u", u32At(d, 4 * i));
        break;
    case SENSOR_FLOOR_CLIMB_COUNTER:
        t.add("%u up, %u dwn", u32At(d, 0), u32At(d, 4));
        break;
    case SENSOR_ENERGY_EXPENDITURE:
        t.add("inst %f kcal %f MET, cumul %u kcal %u MET", i32At(d, 0) / 32768.0,
              i32At(d, 4) / 32768.0, u32At(d, 8), u32At(d, 12));
        break;
    case SENSOR_DISTANCE:
        t.add("%u %u", u32At(d, 0), u32At(d, 4));
        break;
    case SENSOR_WOM: {
        const uint32_t axes = u32At(d, 0);
        // The low three bits flag X, Y and Z; for example, 5 prints "0x05 X   Z".
        t.add("0x%02x %c %c %c", axes, (axes & 1) ? 'X' : ' ', (axes & 2) ? 'Y' : ' ',
              (axes & 4) ? 'Z' : ' ');
        break;
    }
    case SENSOR_DATA_ENCRYPTION:
        t.add("%d %d %d %d %d %d %d", i32At(d, 0), i32At(d, 4), i32At(d, 8), i32At(d, 12),
              i32At(d, 16), i32At(d, 20), i32At(d, 24));
        break;
    case SENSOR_FSYNC_EVENT:
        t.add("%hd ", i16At(d, 0));
        break;
    case SENSOR_CUSTOM_BAC_SC_EE_DIST:
        // The activity is at 0, the step count at 8, then words at 16 and 20; bytes 4 to 7 are not
        // printed.
        t.add("BAC ");
        addActivity(t, i32At(d, 0), activityName);
        t.add(" STEPC %llu EE %u kcal DIST %u m", static_cast<unsigned long long>(u64At(d, 8)),
              u32At(d, 16), u32At(d, 20));
        break;
    case SENSOR_HRM_LOGGER:
        t.add("%d %d %d %d %d %d %u %f %hhu %hhu %hhu %hhu", i32At(d, 0), i32At(d, 4), i32At(d, 8),
              i32At(d, 12), i32At(d, 16), i32At(d, 20), u32At(d, 24), floatAt(d, 28), d[32], d[33],
              d[34], d[35]);
        break;
    case SENSOR_TAP: {
        const uint8_t b = d[0];
        // Bit 0 gives the sign, bits 1 and 2 the axis (0 X, 1 Y, 2 Z, 3 none), and bits 3 and 4
        // the tap kind. For example, 0x09 is a positive single tap on X.
        const unsigned axis = (b >> 1) & 3;
        t.add("0x%02x %c %c %c %c", b, (b & 1) ? '+' : '-', axis == 0 ? 'X' : ' ',
              axis == 1 ? 'Y' : ' ', axis == 2 ? 'Z' : ' ');
        if (b & 0x08) t.add(" single tap");
        if (b & 0x10) t.add(" double tap");
        break;
    }
    default:  // microphone, custom sensors and unknown types: the raw bytes
        // The whole payload as hex, five characters per byte, cut at the buffer's end.
        t.hexBytes(d, sizeof event.data);
        break;
    }
    // Text keeps len_ at what actually fit, so this equals the string length of buf.
    return t.length();
}

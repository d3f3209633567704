/*
 * Simulates a sensor hub that the host reaches over SPI as a ChipModel, overriding the bus layer
 * with a framed protocol. Each shift feeds host bytes to onByte, which assembles packets that
 * start with 0x31 and calls handleRequest once one is whole. handleRequest picks a scripted or
 * normal reply and queues fill bytes and answer packets into out_, which later shifts of the same
 * selection clock out. answerFor carries out the commands: version and app queries, the image
 * upload through uploadChunk, flag exchange, event reads served by nextEvent, and sensor
 * configuration. Bus calls and the test accessors take mutex_, and the private helpers they reach
 * run with it held; gpioChanged drives the wake and reset lines.
 */
#include "sim/chre/chre_hub.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace chresim {

namespace {

// This is the divisor of hubCrc, applied most-significant bit first.
constexpr uint32_t kPoly = 0x04C11DB7u;
// These are the reason codes of an acknowledge packet; a normal reply's message packet carries the
// command itself as its reason.
constexpr uint32_t kAck = 0, kNack = 1, kBusy = 2;
// These are the GPIO bits of the wake and reset lines as gpioChanged sees them.
constexpr uint8_t kWakeBit = 0x10, kResetBit = 0x20;
// This is the most samples nextEvent packs into one event.
constexpr int kMaxSamples = 15;
// This is the longest packet: 14 bytes of sync, sequence, reason, length and CRC plus 255 data
// bytes. A host that has not yet seen a packet's length byte must read up to this many.
constexpr uint32_t kFrame = 269;

// Decodes little-endian; the top byte is cast before the shift so it is not shifted as a signed
// int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
// Appends the low n bytes of x, least significant first.
void put(std::vector<uint8_t>& v, uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void putFloat(std::vector<uint8_t>& v, float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    put(v, w, 4);
}

}  // namespace

// Folds the bytes in as little-endian 32-bit words, zero-padding a final partial word, and runs
// each word through 32 shift steps. With n = 6, the second word holds bytes 4 and 5 in its low
// half.
uint32_t hubCrc(const uint8_t* bytes, size_t n, uint32_t crc) {
    for (size_t i = 0; i < n; i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4 && i + k < n; ++k) word |= static_cast<uint32_t>(bytes[i + k]) << (8 * k);
        crc ^= word;
        for (int bit = 0; bit < 32; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ kPoly : crc << 1;
    }
    return crc;
}

// Builds a packet: sync 0x31, sequence and reason as little-endian 32-bit values, a one-byte data
// length, the data, then the CRC of all preceding bytes. An empty data vector gives 14 bytes.
std::vector<uint8_t> hubPacket(uint32_t seq, uint32_t reason, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> p{0x31};
    put(p, seq, 4);
    put(p, reason, 4);
    p.push_back(static_cast<uint8_t>(data.size()));
    p.insert(p.end(), data.begin(), data.end());
    put(p, hubCrc(p.data(), p.size()), 4);
    return p;
}

// In the test image, byte i holds i*7+3 (byte 2 holds 17). The 13 magic bytes (no terminator), the
// id and the version then overwrite their places, each clipped to size.
std::vector<uint8_t> nanoappImage(uint64_t id, uint32_t version, uint32_t size) {
    std::vector<uint8_t> image(size);
    for (uint32_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    const char magic[] = "GoogleNanoApp";
    std::memcpy(image.data(), magic, std::min<size_t>(size, 13));
    for (size_t i = 0; i < 8 && kAppIdOffset + i < size; ++i) image[kAppIdOffset + i] = static_cast<uint8_t>(id >> (8 * i));
    for (size_t i = 0; i < 4 && kAppVersionOffset + i < size; ++i)
        image[kAppVersionOffset + i] = static_cast<uint8_t>(version >> (8 * i));
    return image;
}

// Creates one HubSensor per listed type, in this order, which is also the round-robin order of
// nextEvent.
ChreHub::ChreHub() {
    const uint8_t types[] = {1, 6, 8, 64, 65, 66, 67, 68, 69, 70, 71};
    for (uint8_t t : types) {
        HubSensor s;
        s.chreType = t;
        sensors_.push_back(s);
    }
}

// Applies one config word, key or key=value; a word without '=' has an empty value, which the
// numeric knobs reject with std::invalid_argument. Numbers go through std::stoul with base 0, so
// 0x10 and 16 both give 16, and a non-number throws from stoul.
void ChreHub::applyWord(const std::string& word) {
    const auto eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    auto num = [&]() -> unsigned long {
        if (value.empty()) throw std::invalid_argument("chre: '" + key + "' needs a value");
        return std::stoul(value, nullptr, 0);
    };
    // ackdata is clamped to 32, the size of hubState; deltas turns on the 512 ns delta encoding
    // only for the exact value 512; after sets the request count from which scripted replies
    // apply.
    if (key == "fill") fillBeforeAck = static_cast<uint32_t>(num());
    else if (key == "gap") gapBeforeMsg = static_cast<uint32_t>(num());
    else if (key == "ackdata") ackDataLen = static_cast<uint32_t>(num()) > 32 ? 32 : static_cast<uint32_t>(num());
    else if (key == "direct") directAnswer = true;
    else if (key == "deltas") deltasIn512 = value == "512";
    else if (key == "nack") script(Reply::Nack, static_cast<int>(num()));
    else if (key == "busy") script(Reply::Busy, static_cast<int>(num()));
    else if (key == "wrongseq") script(Reply::WrongSeq, static_cast<int>(num()));
    else if (key == "silent") script(Reply::Silent, static_cast<int>(num()));
    else if (key == "refuse") refuseConfigs(static_cast<int>(num()));
    else if (key == "after") scriptFrom(num());
    else if (key == "unknownat") unknownEventAt(static_cast<int>(num()));
    else if (key == "refusestart") refuseUploadStarts(static_cast<int>(num()));
    else if (key == "finishreply") finishReply = static_cast<uint8_t>(num());
    else if (key == "chunkreply" || key == "app") {
        // N:R, ID:VER:SIZE
        std::vector<unsigned long long> parts;
        // Splits the value at each colon. Looping while from <= size lets a trailing colon yield a
        // last empty field, so "4:" throws instead of passing as one field.
        size_t from = 0;
        while (from <= value.size()) {
            const size_t colon = value.find(':', from);
            const std::string part = value.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
            if (part.empty()) throw std::invalid_argument("chre: '" + word + "' has an empty field");
            parts.push_back(std::stoull(part, nullptr, 0));
            if (colon == std::string::npos) break;
            from = colon + 1;
        }
        // chunkreply N:R makes the N-th UPLOAD_CHUNK answer R; app ID:VER:SIZE lists an app as
        // already present.
        if (key == "chunkreply" && parts.size() == 2) {
            replyToChunk(static_cast<int>(parts[0]), static_cast<uint8_t>(parts[1]));
        } else if (key == "app" && parts.size() == 3) {
            addApp({parts[0], static_cast<uint32_t>(parts[1]), static_cast<uint32_t>(parts[2])});
        } else {
            throw std::invalid_argument("chre: '" + word + "' has the wrong number of fields");
        }
    }
    else throw std::invalid_argument("chre: unknown knob '" + word + "'");
}

// Appends count copies, so a count of zero or less adds nothing; handleRequest takes one entry per
// request.
void ChreHub::script(Reply reply, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count; ++i) script_.push_back(reply);
}

// Each refused UPLOAD_START consumes one.
void ChreHub::refuseUploadStarts(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseStarts_ += count;
}

// n counts every UPLOAD_CHUNK request from 1, invalid ones included; when two entries share n, the
// later one wins.
void ChreHub::replyToChunk(int n, uint8_t reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    chunkReplies_.push_back({n, reply});
}

void ChreHub::addApp(const HubApp& app) {
    std::lock_guard<std::mutex> lock(mutex_);
    apps_.push_back(app);
}

std::vector<HubApp> ChreHub::apps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return apps_;
}

int ChreHub::flagExchanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanges_;
}

// One UPLOAD_CHUNK {offset, bytes}: its one-byte answer.
std::vector<uint8_t> ChreHub::uploadChunk(const std::vector<uint8_t>& data) {
    // Runs under mutex_ from answerFor. The answer is the scripted byte for this chunk number, or
    // 0 when none is scripted, and it is returned even when the chunk is rejected.
    const int n = ++chunkRequests_;
    uint8_t reply = 0;
    for (const auto& r : chunkReplies_) {
        if (r.first == n) reply = r.second;
    }
    if (!uploading_) {
        violation("UPLOAD_CHUNK without an accepted UPLOAD_START");
        return {reply};
    }
    // A chunk is a 4-byte offset plus 1 to 248 image bytes.
    if (data.size() < 5 || data.size() > 4 + 248) {
        violation("UPLOAD_CHUNK with " + std::to_string(data.size() < 4 ? 0 : data.size() - 4) + " image bytes");
        return {reply};
    }
    const uint32_t offset = le32(data.data());
    // Reply 3 restarts the upload: the collected bytes are dropped, uploading_ stays set, and the
    // next chunk is due at offset 0.
    if (reply == 3) {
        upload_.clear();
        return {reply};
    }
    // The chunk is not stored, so the resend at the same offset is accepted.
    if (reply != 0 && reply != 4 && reply != 5) return {reply};  // the host sends it again
    // Chunks must arrive back to back: offset 0, then 248 after a 248-byte chunk, and so on.
    if (offset != upload_.size()) {
        violation("chunk at offset " + std::to_string(offset) + " where " + std::to_string(upload_.size()) +
                  " was due");
        return {reply};
    }
    if (upload_.size() + data.size() - 4 > uploadSize_) {
        violation("chunk beyond the announced image size " + std::to_string(uploadSize_));
        return {reply};
    }
    upload_.insert(upload_.end(), data.begin() + 4, data.end());
    // Reply 4 or 5 before the last byte ends the upload without registering an app; a later chunk
    // then counts as a violation.
    if (upload_.size() < uploadSize_) {
        if (reply != 0) uploading_ = false;  // the hub ended the upload early: nothing is kept
        return {reply};
    }
    // Once the last byte arrives, the image is checked against the CRC from UPLOAD_START,
    // complemented here, and against the magic, and only then added to apps_. Reply 4 or 5 on this
    // chunk still registers it.
    uploading_ = false;
    if (~hubCrc(upload_.data(), upload_.size()) != uploadCrc_) {
        violation("uploaded image does not match the CRC of its start record");
    } else if (upload_.size() < 13 || std::memcmp(upload_.data(), "GoogleNanoApp", 13) != 0) {
        violation("uploaded image without the nanoapp magic");
    } else {
        HubApp app;
        for (size_t i = 0; i < 8 && kAppIdOffset + i < upload_.size(); ++i)
            app.id |= static_cast<uint64_t>(upload_[kAppIdOffset + i]) << (8 * i);
        for (size_t i = 0; i < 4 && kAppVersionOffset + i < upload_.size(); ++i)
            app.version |= static_cast<uint32_t>(upload_[kAppVersionOffset + i]) << (8 * i);
        app.size = static_cast<uint32_t>(upload_.size());
        apps_.push_back(app);
    }
    // A normal final chunk answers finishReply instead of 0.
    return {reply == 0 ? finishReply : reply};
}

// Events queued here come out of READ_EVENT in FIFO order, ahead of any sensor samples.
void ChreHub::pushEvent(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(bytes);
}

// A log event is the bytes L, O, G, ';' and a zero byte, followed by the text with no terminator.
void ChreHub::pushLog(const std::string& text) {
    std::vector<uint8_t> e(5 + text.size());
    const char head[] = {'L', 'O', 'G', ';', 0};
    std::memcpy(e.data(), head, 5);
    std::memcpy(e.data() + 5, text.data(), text.size());
    pushEvent(e);
}

// Callers hold mutex_.
void ChreHub::violation(const std::string& text) { violations_.push_back(text); }

// Queues 0xFF fill; streamEnd_ counts every byte queued since the selection began, fill included.
void ChreHub::queueFill(uint32_t n) {
    out_.insert(out_.end(), n, 0xFF);
    streamEnd_ += n;
}

// Records where the packet starts in the stream and its length, so spiShift can tell when a read
// stops inside it.
void ChreHub::queuePacket(const std::vector<uint8_t>& packet) {
    packets_.push_back({streamEnd_, static_cast<uint32_t>(packet.size())});
    out_.insert(out_.end(), packet.begin(), packet.end());
    streamEnd_ += packet.size();
}

// Either edge of the chip select drops a half-received request and every reply byte not yet
// shifted out, so a host must read the reply within the selection that sent the request.
void ChreHub::spiSelect(bool active) {
    std::lock_guard<std::mutex> lock(mutex_);
    selected_ = active;
    rxPacket_.clear();
    out_.clear();
    packets_.clear();
    streamPos_ = streamEnd_ = 0;
    partialSent_ = -1;
    selectionShifts_.clear();
    requestIndex_ = -1;
}

// Records the shift length for the selection and, if a request has already completed in it, for
// that request too.
qelsim::ChipXfer ChreHub::spiShift(const uint8_t* mosi, uint8_t* miso, uint32_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    selectionShifts_.push_back(n);
    if (requestIndex_ >= 0) requests_[static_cast<size_t>(requestIndex_)].shifts.push_back(n);
    // reset_ low means the hub is held in reset: it answers 0xFF and takes in nothing.
    if (!reset_) {
        std::memset(miso, 0xFF, n);
        return qelsim::ChipXfer::ok(n);
    }
    // After a shift that stopped inside a packet, the next shift must take exactly the rest. Once
    // the length byte at index 9 is out the rest is known, so 12 bytes sent of a 20-byte packet
    // expect 8; with only 6 sent the host can only read up to kFrame, so 263 are expected.
    if (partialSent_ >= 0) {
        const uint32_t expected = partialSent_ >= 10 ? partialLen_ - static_cast<uint32_t>(partialSent_)
                                                     : kFrame - static_cast<uint32_t>(partialSent_);
        if (n != expected) {
            violation("read after a split packet shifts " + std::to_string(n) + " bytes, expected " +
                      std::to_string(expected));
        }
        partialSent_ = -1;
    }
    // handleRequest sets holdOutput_ once a request completes in this shift; from that byte on the
    // hub sends 0xFF and keeps its queued reply for the next shift.
    holdOutput_ = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!holdOutput_ && !out_.empty()) {
            miso[i] = out_.front();
            out_.pop_front();
            ++streamPos_;
        } else {
            miso[i] = 0xFF;
        }
        onByte(mosi[i]);
    }
    holdOutput_ = false;
    // Drops packets whose last byte has gone out; a front packet that has started but not finished
    // is remembered as partly sent.
    while (!packets_.empty() && packets_.front().first + packets_.front().second <= streamPos_) {
        packets_.erase(packets_.begin());
    }
    if (!packets_.empty() && packets_.front().first < streamPos_) {
        partialSent_ = static_cast<int>(streamPos_ - packets_.front().first);
        partialLen_ = packets_.front().second;
    }
    return qelsim::ChipXfer::ok(n);
}

// While idle, 0xFF fill and any byte other than the sync 0x31 are skipped.
void ChreHub::onByte(uint8_t b) {
    if (rxPacket_.empty() && b == 0xFF) return;
    if (rxPacket_.empty() && b != 0x31) return;  // noise before a sync byte
    rxPacket_.push_back(b);
    // A packet is whole at 14 bytes plus its length byte at index 9, and the size check keeps that
    // index in range; a zero-length request is 14 bytes.
    if (rxPacket_.size() >= 10 && rxPacket_.size() == 14u + rxPacket_[9]) {
        handleRequest();
        rxPacket_.clear();
    }
}

// Runs under mutex_ from spiShift.
void ChreHub::handleRequest() {
    HubRequest req;
    const uint8_t* p = rxPacket_.data();
    req.seq = le32(p + 1);
    req.command = le32(p + 5);
    req.data.assign(p + 10, p + 10 + p[9]);
    req.crcOk = hubCrc(p, rxPacket_.size() - 4) == le32(p + rxPacket_.size() - 4);
    req.wake = wake_ ? 1 : 0;
    Reply reply = Reply::Normal;
    // Scripted replies begin once scriptFrom_ requests have been recorded, one entry per request.
    if (!script_.empty() && requests_.size() >= scriptFrom_) {
        reply = script_.front();
        script_.pop_front();
    }
    // A bad CRC forces a nack, and a script entry taken for this request is used up anyway.
    if (!req.crcOk) {
        violation("request seq " + std::to_string(req.seq) + " with a bad CRC");
        reply = Reply::Nack;
    }
    // fillBeforeAck bytes of 0xFF come first for every reply kind, silent included.
    queueFill(fillBeforeAck);
    switch (reply) {
        case Reply::Nack:
            req.answer = "nack";
            queuePacket(hubPacket(req.seq, kNack, {}));
            break;
        case Reply::Busy:
            req.answer = "busy";
            queuePacket(hubPacket(req.seq, kBusy, {}));
            break;
        case Reply::WrongSeq:
            req.answer = "wrongseq";
            // This is an acknowledge whose sequence number is 1000 above the request's.
            queuePacket(hubPacket(req.seq + 1000, kAck, {}));
            break;
        case Reply::Silent:
            req.answer = "none";
            break;
        // The normal reply is a nack when answerFor rejects the request. With directAnswer it is
        // one packet whose reason is the command; otherwise an acknowledge with the first
        // ackDataLen bytes of hubState, gapBeforeMsg fill bytes, then the message packet.
        case Reply::Normal: {
            bool ok = true;
            const std::vector<uint8_t> data = answerFor(req, ok);
            if (!ok) {
                req.answer = "nack";
                queuePacket(hubPacket(req.seq, kNack, {}));
            } else if (directAnswer) {
                req.answer = "direct";
                queuePacket(hubPacket(req.seq, req.command, data));
            } else {
                req.answer = ackDataLen == 32 ? "ack32" : "ack";
                queuePacket(hubPacket(req.seq, kAck, std::vector<uint8_t>(hubState, hubState + ackDataLen)));
                queueFill(gapBeforeMsg);
                queuePacket(hubPacket(req.seq, req.command, data));
            }
            break;
        }
    }
    // What the hub sends during the request's own transfer is fill; the reply starts with the next.
    holdOutput_ = true;
    // Counts everything queued so far in this selection, fill included; with no fill, an empty ack
    // and a 4-byte message this is 14 + 18 = 32.
    req.replyBytes = static_cast<uint32_t>(streamEnd_);
    req.shifts = selectionShifts_;
    requests_.push_back(req);
    // spiShift appends later shifts of this selection to this request's shifts.
    requestIndex_ = static_cast<int>(requests_.size()) - 1;
}

// Runs under mutex_. ok turns false only for a malformed READ_EVENT or an unknown command, which
// handleRequest then nacks; other malformed requests still get an answer and are logged as
// violations.
std::vector<uint8_t> ChreHub::answerFor(const HubRequest& req, bool& ok) {
    std::vector<uint8_t> a;
    switch (req.command) {
        // Sends each entry of versions as two bytes, then variantVersion as four, all
        // little-endian.
        case 0x1000:
            for (uint16_t v : versions) put(a, v, 2);
            put(a, variantVersion, 4);
            break;
        case 0x1002:
            if (req.data.size() != 4) {
                violation("GET_APP_INFO without a 4-byte index");
                break;
            }
            // An index past the last app gives an empty answer.
            if (le32(req.data.data()) < apps_.size()) {
                const HubApp& app = apps_[le32(req.data.data())];
                put(a, app.id, 8);
                put(a, app.version, 4);
                put(a, app.size, 4);
            }
            break;  // past the last app: an answer without data
        // The 9-byte record holds the image size, the CRC, then the image type byte; a type other
        // than 4 is logged, but the upload still starts. Answer 1 accepts and 0 refuses.
        case 0x1040:
            if (req.data.size() != 9) {
                violation("UPLOAD_START without its 9-byte record");
                a.push_back(0);
                break;
            }
            if (req.data[8] != 4) violation("UPLOAD_START of image type " + std::to_string(req.data[8]));
            if (refuseStarts_ > 0) {
                --refuseStarts_;
                uploading_ = false;
                a.push_back(0);
                break;
            }
            uploading_ = true;
            uploadSize_ = le32(req.data.data());
            uploadCrc_ = le32(req.data.data() + 4);
            upload_.clear();
            a.push_back(1);
            break;
        case 0x1041:
            a = uploadChunk(req.data);
            break;
        // Expects 32 bytes, the first one 8 and the rest zero, and answers all 32 bytes of
        // hubState whatever it received.
        case 0x1080: {
            std::vector<uint8_t> expected(32, 0);
            expected[0] = 8;
            if (req.data != expected) violation("EXCHANGE_FLAGS without {8, 28 zero bytes}");
            ++exchanges_;
            a.assign(hubState, hubState + 32);
            break;
        }
        case 0x1090: {
            if (req.data.size() != 8) {
                violation("READ_EVENT without an 8-byte host time");
                ok = false;
                break;
            }
            // Host times must not go back; the latest one also stamps the events that config
            // command 0x20 queues.
            const uint64_t t = le64(req.data.data());
            if (haveHostNs_ && t < lastHostNs_) violation("host time went back");
            lastHostNs_ = t;
            haveHostNs_ = true;
            // On the unknownAt_-th READ_EVENT, counting from 1, a 16-byte event of an unknown type
            // replaces the next real one, which stays for the following read.
            if (++eventReads_ == unknownAt_) {
                a.assign(16, 0);
                a[0] = 0xFF;  // type 0x2FF
                a[1] = 0x02;
                break;
            }
            a = nextEvent(t);
            break;
        }
        case 0x1091: {
            // The 18-byte record is a 32-bit 0x300, a 64-bit latency at 4, a 32-bit rate at 12,
            // the sensor type at 16 and the command at 17. Answer 1 accepts and 0 refuses; each
            // pending refusal is used up even for an unknown sensor.
            if (req.data.size() != 18 || le32(req.data.data()) != 0x300) {
                violation("WRITE_CONFIG with a malformed record");
                a.push_back(0);
                break;
            }
            const uint8_t* r = req.data.data();
            HubSensor* s = sensor(r[16]);
            if (refuse_ > 0 || s == nullptr) {
                if (refuse_ > 0) --refuse_;
                a.push_back(0);
                break;
            }
            const uint8_t cmd = r[17];
            // Command 0x20 leaves the sensor's settings alone and queues one event for it, stamped
            // with the latest host time.
            if (cmd == 0x20) {
                std::vector<uint8_t> e;
                put(e, 0x200u + s->chreType, 4);
                put(e, lastHostNs_, 8);
                e.push_back(0);
                e.push_back(1);
                e.push_back(0);
                e.push_back(0);
                queued_.push_back(e);
            } else {
                s->latency = le64(r + 4);
                s->rate = le32(r + 12);
                // Enabling a disabled sensor clears nextNs, so its first sample falls at the next
                // READ_EVENT's host time; any command other than 1 disables it.
                if (cmd == 1 && !s->enabled) s->nextNs = 0;
                s->enabled = cmd == 1;
            }
            a.push_back(1);
            break;
        }
        default:
            violation("unknown command " + std::to_string(req.command));
            ok = false;
    }
    return a;
}

// Returns the first sensor of that type, or null when there is none.
HubSensor* ChreHub::sensor(uint8_t chreType) {
    for (HubSensor& s : sensors_) {
        if (s.chreType == chreType) return &s;
    }
    return nullptr;
}

// Runs under mutex_. Queued events go first. Otherwise the sensors are scanned round-robin from
// rr_, and the first enabled, nonzero-rate sensor whose next sample is due answers, with rr_
// moving just past it. When none is due the answer is empty.
std::vector<uint8_t> ChreHub::nextEvent(uint64_t hostNs) {
    if (!queued_.empty()) {
        std::vector<uint8_t> e = queued_.front();
        queued_.pop_front();
        return e;
    }
    for (size_t k = 0; k < sensors_.size(); ++k) {
        HubSensor& s = sensors_[(rr_ + k) % sensors_.size()];
        if (!s.enabled || s.rate == 0) continue;
        if (s.nextNs == 0) s.nextNs = hostNs;
        if (s.nextNs > hostNs) continue;
        rr_ = (rr_ + k + 1) % sensors_.size();
        // rate is in units of 1/1024 Hz, so a rate of 102400 gives a period of 10,000,000 ns.
        const uint64_t period = 1000000000ull * 1024 / s.rate;
        // An event holds type 0x200 plus the sensor type, the first sample's time, then the
        // samples. Sample 0 has a 4-byte header whose first byte is the count, each later sample a
        // 4-byte delta, and each is followed by x, y and z as floats.
        std::vector<uint8_t> e;
        put(e, 0x200u + s.chreType, 4);
        put(e, s.nextNs, 8);
        int count = 0;
        std::vector<uint8_t> samples;
        uint64_t t = s.nextNs;
        // Takes up to kMaxSamples samples whose time has come; the first always qualifies, because
        // nextNs <= hostNs was checked.
        while (count < kMaxSamples && t <= hostNs) {
            if (count > 0) {
                // delta from the previous sample
                uint32_t enc;
                uint64_t adv;
                // With deltasIn512 and a period divisible by 1024, the delta goes out in 512 ns
                // units (10,240,000 ns as 20000). Otherwise it goes out as an odd ns count,
                // 10,000,000 becoming 10,000,001, and the sample time moves to match.
                if (deltasIn512 && period % 1024 == 0) {
                    enc = static_cast<uint32_t>(period / 512);
                    adv = period;
                } else {
                    adv = period | 1u;
                    enc = static_cast<uint32_t>(adv);
                }
                t += adv - period;  // the odd-ns encoding moves the sample by up to 1 ns
                put(samples, enc, 4);
            } else {
                samples.push_back(0);  // header of sample 0, patched below
                samples.push_back(0);
                samples.push_back(0);
                samples.push_back(0);
            }
            // The values follow from the sensor's running sample count, so a test can recompute
            // them from samplesSent.
            const float x = static_cast<float>(s.produced), y = static_cast<float>(s.chreType),
                        z = -0.5f * static_cast<float>(s.produced);
            putFloat(samples, x);
            putFloat(samples, y);
            putFloat(samples, z);
            sent_.push_back({s.chreType, t, x, y, z});
            ++s.produced;
            ++count;
            t += period;
        }
        // nextNs is left at the first sample not yet sent, so the next read resumes there.
        s.nextNs = t;
        samples[0] = static_cast<uint8_t>(count);
        e.insert(e.end(), samples.begin(), samples.end());
        return e;
    }
    return {};
}

// A line counts as high only when its bit is set in both the direction mask and the values.
void ChreHub::gpioChanged(uint8_t direction, uint8_t value) {
    setWake((direction & kWakeBit) && (value & kWakeBit));
    setReset((direction & kResetBit) && (value & kResetBit));
}

// A low-to-high edge ends a reset: it counts a pulse and clears the sensor settings, queued
// events, host time, any upload, the output stream and the half-received packet. While the line is
// low, spiShift answers 0xFF.
void ChreHub::setReset(bool high) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (high && !reset_) {
        ++resetPulses_;
        for (HubSensor& s : sensors_) {
            s.enabled = false;
            s.rate = 0;
            s.latency = 0;
            s.nextNs = 0;
        }
        queued_.clear();
        haveHostNs_ = false;
        uploading_ = false;
        upload_.clear();
        out_.clear();
        rxPacket_.clear();
    }
    reset_ = high;
}

void ChreHub::setWake(bool high) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = high;
}

std::vector<HubRequest> ChreHub::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}
std::vector<std::string> ChreHub::violations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_;
}
std::vector<HubSample> ChreHub::samplesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}
std::vector<HubSensor> ChreHub::sensors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sensors_;
}
int ChreHub::resetPulses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resetPulses_;
}
// True while the reset line is low.
bool ChreHub::inReset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !reset_;
}
// Clears only the test records and leaves the hub's state as it is.
void ChreHub::clearRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    violations_.clear();
    sent_.clear();
}

}  // namespace chresim

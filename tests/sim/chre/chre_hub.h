#pragma once
// Model of a CHRE context hub on its nanohub SPI link, written from the protocol description with
// its own packet and CRC code (never the product's). A qelsim::ChipModel: chip select and the bytes
// shifted come from the Cheetah, the wake (0x10) and reset (0x20) lines from an Aardvark of the
// same device table (gpioChanged). Unit tests drive the same calls directly.
//
// Lines: while reset is low the hub answers 0xFF and ignores its input; a rising reset clears its
// sensors and pending events. Link: on a selection it skips 0xFF fill, reads one request and checks
// its CRC; its reply starts in the transfer after the one that completed the request, after a
// settable amount of 0xFF fill: ACK (empty or with the 32-byte state block) then the message, or a
// direct answer, NACK, BUSY or a wrong sequence number. Deselect drops unsent output.
//
// Apps: an app store filled by uploads (UPLOAD_START, UPLOAD_CHUNK in order, EXCHANGE_FLAGS) and
// listed by GET_APP_INFO. The image header gives the app its id and version at a place of the
// model's own choosing (kAppIdOffset, kAppVersionOffset); tests build their images to it. A reset
// keeps the apps and drops an upload in progress.
//
// Events: enabled sensors produce samples at their rate on the host's timeline (the time each
// READ_EVENT carries), up to 15 three-value samples per event.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sim/chip/chip_model.h"

namespace chresim {

// The model's own CRC: bitwise, MSB first, over little-endian 32-bit words (trailing bytes as one
// word with zero high bytes).
uint32_t hubCrc(const uint8_t* bytes, size_t n, uint32_t crc = 0xFFFFFFFFu);
// {0x31, seq, reason, len, data, crc}
std::vector<uint8_t> hubPacket(uint32_t seq, uint32_t reason, const std::vector<uint8_t>& data);

struct HubRequest {
    uint32_t command = 0;
    uint32_t seq = 0;
    std::vector<uint8_t> data;
    bool crcOk = true;
    int wake = 0;                 // wake line level when the request was complete
    std::string answer;           // "ack", "ack32", "direct", "nack", "busy", "wrongseq", "none"
    std::vector<uint32_t> shifts; // sizes of the transfers of its selection (write first)
    uint32_t replyBytes = 0;      // bytes of the reply (fill, acknowledge and message)
};

// The reply to the next requests, in order (a script entry is used up by one attempt).
enum class Reply { Normal, Nack, Busy, WrongSeq, Silent };

struct HubSensor {
    uint8_t chreType = 0;
    bool enabled = false;
    uint32_t rate = 0;        // Hz in Q10
    uint64_t latency = 0;
    uint64_t nextNs = 0;      // time of the next sample
    uint32_t produced = 0;    // samples produced so far
};

struct HubSample {
    uint8_t chreType;
    uint64_t timeNs;
    float x, y, z;
};

// Where an image carries its app id (u64 LE) and version (u32 LE) in this model.
constexpr size_t kAppIdOffset = 16;
constexpr size_t kAppVersionOffset = 24;

struct HubApp {
    uint64_t id = 0;
    uint32_t version = 0;
    uint32_t size = 0;
};

// An image of `size` bytes the model accepts: the nanoapp magic, id and version where the model
// reads them, the rest a byte pattern.
std::vector<uint8_t> nanoappImage(uint64_t id, uint32_t version, uint32_t size);

class ChreHub : public qelsim::ChipModel {
public:
    ChreHub();

    // Knobs (also as config words: fill=N gap=N ackdata=N direct nack=K busy=K wrongseq=K silent=K
    // refuse=K deltas=ns|512 after=N unknownat=N refusestart=K chunkreply=N:R finishreply=R
    // app=ID:VER:SIZE).
    uint32_t fillBeforeAck = 0;   // 0xFF bytes before the acknowledge
    uint32_t gapBeforeMsg = 0;    // 0xFF bytes between acknowledge and message
    uint32_t ackDataLen = 0;      // data bytes of the acknowledge (32: the state block)
    bool directAnswer = false;    // answer in the acknowledge itself
    bool deltasIn512 = false;     // 512-ns deltas where the period allows (else ns deltas)
    uint16_t versions[4] = {1, 2, 3, 4};
    uint32_t variantVersion = 0x12345678;
    uint8_t hubState[32] = {};
    void applyWord(const std::string& word);  // throws std::invalid_argument

    void script(Reply reply, int count = 1);
    // The script starts with request number n (0 = the next one; set-up requests come first).
    void scriptFrom(size_t n) { scriptFrom_ = n; }
    // The n-th READ_EVENT (1 = the first) is answered with an event of a type no parser knows.
    void unknownEventAt(int n) { unknownAt_ = n; }
    void refuseConfigs(int count) { refuse_ += count; }
    // Uploads: the next k starts are refused (answer 0); the n-th chunk request (1 = the first
    // since the model was made, repeats included) is answered `reply` (stored only for 0, 4 and
    // 5; 3 drops what was stored); the chunk that completes an image is answered finishReply.
    void refuseUploadStarts(int count);
    void replyToChunk(int n, uint8_t reply);
    uint8_t finishReply = 0;
    void addApp(const HubApp& app);
    std::vector<HubApp> apps() const;
    int flagExchanges() const;

    // Events queued ahead of the generated ones.
    void pushEvent(const std::vector<uint8_t>& bytes);
    void pushLog(const std::string& text);

    // ChipModel
    qelsim::ChipXfer readRegs(uint8_t, uint8_t*, uint32_t) override { return qelsim::ChipXfer::nack(); }
    qelsim::ChipXfer writeRegs(uint8_t, const uint8_t*, uint32_t) override { return qelsim::ChipXfer::nack(); }
    void spiSelect(bool active) override;
    qelsim::ChipXfer spiShift(const uint8_t* mosi, uint8_t* miso, uint32_t n) override;
    void gpioChanged(uint8_t direction, uint8_t value) override;

    // Unit tests drive the lines without an Aardvark.
    void setReset(bool high);
    void setWake(bool high);

    // What the hub saw (copies, under the model's lock).
    std::vector<HubRequest> requests() const;
    std::vector<std::string> violations() const;
    std::vector<HubSample> samplesSent() const;
    std::vector<HubSensor> sensors() const;
    int resetPulses() const;
    bool inReset() const;
    void clearRecords();

private:
    void onByte(uint8_t b);
    void handleRequest();
    std::vector<uint8_t> answerFor(const HubRequest& req, bool& ok);
    std::vector<uint8_t> nextEvent(uint64_t hostNs);
    HubSensor* sensor(uint8_t chreType);
    void violation(const std::string& text);
    void queueFill(uint32_t n);
    void queuePacket(const std::vector<uint8_t>& packet);

    mutable std::mutex mutex_;
    bool reset_ = false;  // reset line high = running
    bool wake_ = false;
    bool selected_ = false;
    std::vector<uint8_t> rxPacket_;
    std::deque<uint8_t> out_;
    bool holdOutput_ = false;   // a request completed in this transfer: its reply starts with the next
    std::vector<uint32_t> selectionShifts_;
    int requestIndex_ = -1;     // the request of this selection in requests_
    // split-read check: bytes of a packet already sent when a transfer ended inside it
    int partialSent_ = -1;
    uint32_t partialLen_ = 0;
    std::deque<Reply> script_;
    int refuse_ = 0;
    size_t scriptFrom_ = 0;
    int unknownAt_ = 0;
    int eventReads_ = 0;
    std::deque<std::vector<uint8_t>> queued_;
    std::vector<HubSensor> sensors_;
    // app store and the upload in progress
    std::vector<HubApp> apps_;
    bool uploading_ = false;
    uint32_t uploadSize_ = 0;
    uint32_t uploadCrc_ = 0;  // as sent: the inverted CRC
    std::vector<uint8_t> upload_;
    int refuseStarts_ = 0;
    int chunkRequests_ = 0;
    std::vector<std::pair<int, uint8_t>> chunkReplies_;
    int exchanges_ = 0;
    std::vector<uint8_t> uploadChunk(const std::vector<uint8_t>& data);
    uint64_t lastHostNs_ = 0;
    bool haveHostNs_ = false;
    size_t rr_ = 0;  // round robin over enabled sensors
    std::vector<HubRequest> requests_;
    std::vector<std::string> violations_;
    std::vector<HubSample> sent_;
    int resetPulses_ = 0;
    std::vector<std::pair<uint64_t, uint32_t>> packets_;  // {stream offset, length} of replies queued
    uint64_t streamPos_ = 0;   // bytes of reply stream sent so far
    uint64_t streamEnd_ = 0;   // bytes of reply stream queued so far
};

}  // namespace chresim

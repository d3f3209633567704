/*
 * Runs a firmware device over an in-memory serial line on simulated time. SetUp installs a sleep
 * hook that advances the clock and the model. start rebuilds the model and the device with this
 * fixture as cookie. write records each frame and feeds the model unless bytes are scripted, and
 * read returns the scripted bytes first, then the model's replies.
 */
#include "firmware_line.h"

#include <stdexcept>

namespace vextest {

namespace {
// The sleep hook has no cookie, so this pointer routes it to the running fixture.
FirmwareLine* g_current = nullptr;
}  // namespace

void FirmwareLine::SetUp() {
    g_current = this;
    previousHook_ = os_set_sleep_hook(&FirmwareLine::sleep);
    start(DeviceCommonKsd_init);
}

void FirmwareLine::TearDown() {
    os_set_sleep_hook(previousHook_);
    g_current = nullptr;
}

void FirmwareLine::start(VexFwDeviceInit init, const qelsim::VexFwKnobs& knobs) {
    model_ = qelsim::VexFwModel(knobs);
    serial_.serial_read_cb = &FirmwareLine::read;
    serial_.rxBuffer = rx_;
    serial_.rxSize = sizeof rx_;
    serial_.serialWrite = &FirmwareLine::write;
    serial_.txBuffer = tx_;
    serial_.txSize = sizeof tx_;
    listener_ = {&FirmwareLine::onEvent, this};
    init(&device_, &listener_, &serial_, this);
}

void FirmwareLine::sleep(uint32_t ms) {
    // Each ms is 1000 µs of simulated time, and the model then runs up to the new time.
    g_current->nowUs_ += uint64_t{ms} * 1000;
    g_current->model_.tick(g_current->nowUs_);
    g_current->slept_ += ms;
}

int FirmwareLine::read(uint8_t* buffer, uint32_t size, void* cookie) {
    auto* self = static_cast<FirmwareLine*>(cookie);
    if (self->readFails_) return -5;
    // The model's replies queue after any bytes already scripted.
    for (const Bytes& w : self->model_.takeWrites()) self->incoming_.insert(self->incoming_.end(), w.begin(), w.end());
    uint32_t n = 0;
    while (n < size && !self->incoming_.empty()) {
        buffer[n++] = self->incoming_.front();
        self->incoming_.pop_front();
    }
    return static_cast<int>(n);
}

int FirmwareLine::write(const uint8_t* buffer, uint32_t length, void* cookie) {
    auto* self = static_cast<FirmwareLine*>(cookie);
    // Recorded before any failure, so failing and throwing writes still appear.
    self->writes_.emplace_back(buffer, buffer + length);
    if (!self->scripted_) self->model_.receive(buffer, length, self->nowUs_);
    if (self->writeThrows_) throw std::runtime_error("serial port gone");
    if (self->onWrite_) self->onWrite_(*self);
    if (self->writeFails_) return -1;
    return static_cast<int>(length) - self->shortBy_;
}

void FirmwareLine::onEvent(const SensorEvent* event, void* context) {
    auto* self = static_cast<FirmwareLine*>(context);
    self->events_.push_back(*event);
    self->eventsWhileWriting_.push_back(self->writes_.size());
}

}  // namespace vextest

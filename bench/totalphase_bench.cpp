// Host-side cost of one register transaction through SerifHal, the Total Phase adapters and our
// binding, against the simulated library; next to it the same library calls made directly, so
// the difference is what the adapter and the binding add.
#include <benchmark/benchmark.h>
#include "support/build_paths.h"

#include <array>
#include <cstdint>
#include <memory>

#include "adapters/core/host_adapter_client.h"
#include "adapters/core/host_adapter_factory.h"
#include "adapters/totalphase/totalphase_binding.h"
#include "sim/chip/chip_model.h"
#include "tpsim.h"

// The simulated library's own entries, called without the binding (same types as the binding's).
extern "C" {
decltype(totalphase::c_ch_open) c_ch_open;
decltype(totalphase::c_ch_close) c_ch_close;
decltype(totalphase::c_ch_spi_configure) c_ch_spi_configure;
decltype(totalphase::c_ch_spi_queue_clear) c_ch_spi_queue_clear;
decltype(totalphase::c_ch_spi_queue_oe) c_ch_spi_queue_oe;
decltype(totalphase::c_ch_spi_queue_ss) c_ch_spi_queue_ss;
decltype(totalphase::c_ch_spi_queue_byte) c_ch_spi_queue_byte;
decltype(totalphase::c_ch_spi_queue_array) c_ch_spi_queue_array;
decltype(totalphase::c_ch_spi_batch_shift) c_ch_spi_batch_shift;
decltype(totalphase::c_aa_open) c_aa_open;
decltype(totalphase::c_aa_close) c_aa_close;
decltype(totalphase::c_aa_configure) c_aa_configure;
decltype(totalphase::c_aa_i2c_write_read) c_aa_i2c_write_read;
}

namespace {

constexpr uint8_t kReg = 0x3B;
constexpr uint32_t kLen = 6;  // an accelerometer sample

// Registers without the access log of the shared register file, so long runs stay flat.
class QuietRegisters : public tpsim::ChipModel {
public:
    qelsim::ChipXfer readRegs(uint8_t reg, uint8_t* out, uint32_t n) override {
        for (uint32_t i = 0; i < n; ++i) out[i] = regs_[static_cast<uint8_t>(reg + i)];
        return qelsim::ChipXfer::ok(n);
    }
    qelsim::ChipXfer writeRegs(uint8_t reg, const uint8_t* data, uint32_t n) override {
        for (uint32_t i = 0; i < n; ++i) regs_[static_cast<uint8_t>(reg + i)] = data[i];
        return qelsim::ChipXfer::ok(n);
    }

private:
    std::array<uint8_t, 256> regs_{};
};

void setUpSimulation() {
    totalphase::setLibraryDirectory(QEL_TPSIM_LIB_DIR);
    tpsim::reset();
    tpsim::setCallLogEnabled(false);
    tpsim::addDevice(tpsim::Kind::Cheetah, 0, 1);
    tpsim::addDevice(tpsim::Kind::Aardvark, 0, 1);
    tpsim::attachSpiChip(0, std::make_shared<QuietRegisters>());
    tpsim::attachI2cChip(0, 0x6B, std::make_shared<QuietRegisters>());
}

void BM_CheetahReadDirectLibraryCalls(benchmark::State& state) {
    setUpSimulation();
    const int h = c_ch_open(0);
    c_ch_spi_configure(h, 1, 1, 0, 0);
    uint8_t buffer[kLen + 1];
    for (auto _ : state) {
        buffer[0] = kReg | 0x80;
        for (uint32_t i = 1; i <= kLen; ++i) buffer[i] = 0;
        c_ch_spi_queue_clear(h);
        c_ch_spi_queue_oe(h, 1);
        c_ch_spi_queue_ss(h, 1);
        c_ch_spi_queue_byte(h, 1, buffer[0]);
        c_ch_spi_queue_array(h, kLen, buffer + 1);
        c_ch_spi_queue_ss(h, 0);
        c_ch_spi_queue_oe(h, 0);
        benchmark::DoNotOptimize(c_ch_spi_batch_shift(h, kLen + 1, buffer));
    }
    c_ch_close(h);
}
BENCHMARK(BM_CheetahReadDirectLibraryCalls);

void BM_AardvarkReadDirectLibraryCall(benchmark::State& state) {
    setUpSimulation();
    const int h = c_aa_open(0);
    c_aa_configure(h, 2);
    uint8_t reg = kReg;
    uint8_t buffer[kLen];
    uint16_t written = 0;
    uint16_t read = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c_aa_i2c_write_read(h, 0x6B, 0, 1, &reg, &written, kLen, buffer, &read));
    }
    c_aa_close(h);
}
BENCHMARK(BM_AardvarkReadDirectLibraryCall);

// The same transaction as a driver makes it: SerifHal read_reg on an opened client.
void readThroughSerifHal(benchmark::State& state, const char* adapterName) {
    setUpSimulation();
    std::unique_ptr<HostAdapterClient> client(createHostAdapterClient(adapterName, {}));
    client->open();
    const SerifHal& serif = client->serif;
    uint8_t buffer[kLen];
    for (auto _ : state) {
        benchmark::DoNotOptimize(serif.read_reg(serif.context, kReg, buffer, kLen));
    }
    client.reset();
}

void BM_CheetahReadThroughSerifHal(benchmark::State& state) { readThroughSerifHal(state, "cheetah"); }
BENCHMARK(BM_CheetahReadThroughSerifHal);

void BM_AardvarkReadThroughSerifHal(benchmark::State& state) { readThroughSerifHal(state, "aardvarki2c"); }
BENCHMARK(BM_AardvarkReadThroughSerifHal);

}  // namespace

BENCHMARK_MAIN();

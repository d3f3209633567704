// A 6-axis client on the UART-to-SPI bridge: the chip model behind the simulated bridge board on
// a pseudo-terminal, reached as a real board is (real time, real adapter).
#include <gtest/gtest.h>

#include "adapters/bridge/uart_spi_bridge.h"
#include "sim/bridge/bridge_board.h"
#include "sim/bridge/pty_pair.h"
#include "sim/imu6/imu6_chip.h"
#include "sim/imu6/imu6_chip_model.h"
#include "targets/imu6/device_client_imu6.h"
#include "targets/imu6/qel_imu6.h"

namespace {

TEST(Imu6OverBridge, SetsUpStreamsTheAccelAndResetsAtCleanup) {
    imu6sim::Imu6Chip chip(*imu6sim::chipBuild("qmt45258"));
    imu6sim::Imu6ChipModel model(chip);
    qelsim::PtyPair pty;
    // Declared after the model, so the board's thread is stopped before the model goes.
    qelsim::BridgeBoard board{pty};
    board.setInfo(2, 0, 0, 0, 1024, 64);
    board.setChip(&model);
    HostAdapterClientUartSpiBridge adapter;
    adapter.bridge().setPort(pty.slavePath());
    ASSERT_NO_THROW(adapter.open());
    {
        TargetSpec spec;
        spec.adapter = &adapter;
        DeviceClientImu6 client(kImu6Qmt45258, spec);
        ASSERT_NO_THROW(client.setup());
        EXPECT_EQ(1u, client.imu6().driver.is_spi);
        EXPECT_EQ(0x10, chip.reg(106) & 0x10) << "I2C interface off on SPI";
        client.setSensorPeriod(32, 20000);
        client.startSensor(32);
        EXPECT_TRUE(chip.accelSampling());
        EXPECT_EQ(19, chip.reg(25));
        uint8_t value = 0;
        client.readMemsRegister(32, 0x75, &value, 1);
        EXPECT_EQ(0x19, value);
        chip.clearTrace();
        client.cleanup();
        ASSERT_FALSE(chip.trace().empty());
        EXPECT_TRUE(chip.trace()[0].write);
        EXPECT_EQ(107, chip.trace()[0].reg);
        EXPECT_EQ(std::vector<uint8_t>{0x80}, chip.trace()[0].bytes);
    }
    EXPECT_TRUE(chip.violations().empty()) << chip.violations()[0];
}

}  // namespace

#pragma once
// HubSim on the chip-model interface (sim/chip/chip_model.h), which the simulated Total Phase
// library offers as "hubsim": a config line such as
// "chip cheetah 0 hubsim spi" or "chip aardvark 0 0x6b hubsim whoami=0x90" creates it. Words:
//   spi                 decode the bank byte the SPI way (give it on a Cheetah)
//   whoami=<n>          identification byte
//   fw=<a>.<b>.<c>      firmware version answered to command 11
//   ping0=<n>           answer of the ping of hub sensor 0
//   drop=<n>            drop the next n answers
//   dropanswer=<k>      drop the k-th answer only (1 = the first)
//   slave=<port>        the hub's frames go as 15-byte messages to the I2C slave of that Aardvark
//                       (its raw FIFO 3 carries the high-rate gyro)
//   trace=<file>        append one line per transfer: "W <reg> <hex bytes>" / "R <reg> <hex bytes>",
//                       and one per flash event: "E mass erase", "E dma <channel> <count>"
//   flash=<file>        flash contents at start (the file's bytes from address 0)
//   flashout=<file>     the whole flash, rewritten after every erase and DMA
//   erasestuck          a mass erase never ends
//   dmastuck            a DMA never completes
//   dmacorrupt          a DMA programs one byte wrong
//   zpuaddr=<n>         address answered to a ZPU load request (0 refuses)
//   ping40=<n>          answer of the ping of hub sensor 40 (the high-rate gyro)
//   wdhung              the firmware never answers the watchdog
//   oschz=<n>           oscillator counts per second
//   accelshift=<n>      self-test shift of every accelerometer axis (LSB)
//   imuempty            the embedded IMU's FIFO stays empty
//   text                the text firmware (text commands in FIFO 0, lines and records in FIFO 1)
//   textst=<n>          result byte of the text firmware's self test
//   textnoinfo          the text firmware sends no information record
//   textbroken          the text firmware starts with a line whose end never comes
//   config=<s>:<t>:<hex> the value a configuration read of hub sensor s, type t answers
//   countlimit=<n>      FIFO counts report at most n packets (bytes for the text firmware)
// Time is the monotonic clock.
#include <memory>
#include <string>
#include <vector>

namespace qelsim {
class ChipModel;
}

namespace hubsim {

std::shared_ptr<qelsim::ChipModel> makeTpsimModel(const std::vector<std::string>& words);

}  // namespace hubsim

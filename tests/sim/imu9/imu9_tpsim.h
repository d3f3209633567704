#pragma once
// The 9-axis chip model on the common chip-model interface, as the simulated Total Phase library
// attaches it by name ("chip aardvark 0 0x6b imu9 qmt45279 ..."
// or "chip cheetah 0 imu9 qmt45273 ..." in a QEL_TPSIM_CONFIG file). Arguments after the build
// name: whoami=<v>, trim=<v>, corrupt=<address> (flips bit 0 of that byte when read back),
// field=x,y,z (the magnetic field in µT along the chip's axes, measured by the compass),
// compass=none (no compass answers), compass=never (its measurements never complete),
// gcode=<n> / acode=<n> (factory self-test code of every gyroscope / accelerometer axis; the other
// sensor keeps code 1), wom=<ms> (qmt45273: motion above every threshold each <ms>),
// dump=<path> (the chip's registers, memory and counters live in that file, mapped into memory,
// so a test reads them after the program exited; see imu9sim::readStateFile). The packet
// generator runs on the time since the model was made; its world and script: gravity=x,y,z (g),
// rate=x,y,z and gbias=x,y,z (dps), orientation=w,x,y,z, accuracy=<accel>,<gyro>,<compass>,
// heading=<int16 accuracy word>, event=<ms>:<activity|pickup|steps|smd|b2s>[:<value>] (repeatable;
// <ms> after the host first read the interrupt status, as stopafter), capacity=<FIFO bytes>,
// stall=<ms> (the processor stops in the middle of a packet from then on), stopafter=<ms> (the
// chip stops answering, every transfer refused, <ms> after the host first read the interrupt
// status: a device lost while it streams, whatever the set-up took), nack=<ms>:<n> (repeatable; the
// n transfers from <ms> after the host first read the interrupt status on are refused, and the
// chip answers again after them: a glitch on the bus), fifonack=<ms>:<n> (repeatable; from <ms>
// after the host first read the interrupt status on, its n-th read of the FIFO data port is
// refused: one piece of a backlog fails, the n-th of the next poll's when <ms> falls between polls),
// numbered=<path> (every packet carries its number n from 1 in the x of its accelerometer and
// gyroscope, n counts, and of its 6-axis quaternion, n << 14 in Q30; the file gets a line a packet,
// "n <µs on the host's wall clock> <header>": when the chip made each sample, on the clock the host
// dates them on).
#include <memory>
#include <string>
#include <vector>

#include "sim/chip/chip_model.h"

namespace imu9sim {

// Throws std::invalid_argument for an argument it does not understand.
std::shared_ptr<qelsim::ChipModel> makeTpModel(const std::vector<std::string>& args);

}  // namespace imu9sim

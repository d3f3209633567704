#pragma once
// The target registry: one constant row per target family, and what the console does with a table
// of them (look a name up, tell whether the family needs an adapter, resolve its auxiliary compass,
// build its client, list its help).
//
// Adding a family is its folder under targets/ (device routines, one build record per chip, one
// client class made from a build record and the TargetSpec, and a builder of the TargetBuilder form
// bound to a build record at compile time) plus one row per chip in the program's table. The row
// is chosen once: its builder already holds the chip's build, so nothing looks the row up again by
// name. A family whose folder is not written yet keeps its row with a null builder: choosing it
// gives "Target '<name>' is not available in this build".
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "device/option_map.h"

class DeviceClient;
class DeviceLogger;
class HostAdapterClient;
struct DeviceTransports;
struct TargetFamily;

// Everything a target's client may be built from: the target, its options, the adapter clients
// and image paths of the command line, the host's transports and the run's device logger. A
// family reaches its device only through these (device/ and adapters/core's interfaces).
struct TargetSpec {
    std::string name;                      // the target name as given (or the default one)
    const TargetFamily* family = nullptr;  // the row the name selects
    OptionMap options;                     // target options
    HostAdapterClient* adapter = nullptr;  // not owned; null when not given
    HostAdapterClient* adapter2 = nullptr;
    HostAdapterClient* i2cslave = nullptr;
    std::string fwPath;
    std::string fwRamPath;
    std::string zpu3Path;
    std::string zpu4Path;
    bool force = false;
    bool verify = true;
    const DeviceTransports* transports = nullptr;  // the host's; null when not given
    DeviceLogger* logger = nullptr;        // not owned
};

// The TargetSpec's transports, for the builders of the families that need them. Throws
// std::invalid_argument "Target '<name>' needs the host's transports" when none were given.
const DeviceTransports& transportsOf(const TargetSpec& spec);

// Builds a new client of the family (owned by the caller); throws what the client's constructor
// throws.
using TargetBuilder = std::unique_ptr<DeviceClient> (*)(const TargetSpec& spec);

// A compass part an auxiliary-compass target knows, with the I2C address it uses by default.
struct TargetCompassModel {
    const char* name;  // the "auxcompass" value
    int kind;          // handed to the client
    int address;
};

// The auxiliary compass parts of a family, and the address its client gets without one.
struct TargetAuxCompass {
    const TargetCompassModel* models;
    std::size_t modelCount;
    int noCompassAddress;
};

// Most names one family has (plain, "+" and "velsync" forms of every model name).
constexpr std::size_t kMaxTargetNames = 10;

// One target family: every name that selects it (the first is its own name), whether its client
// reaches the device through the "adapter" option's client (false: a board on a serial port of its
// own, given the dummy adapter when none is named), its auxiliary compass (null: none), its
// builder, bound to the chip's build record (null: not in this build), and its lines of the
// "--target" help (may be empty).
struct TargetFamily {
    const char* names[kMaxTargetNames];
    bool needsAdapter;
    const TargetAuxCompass* auxCompass;
    TargetBuilder builder;
    const char* help;
};

// A program's table of families.
struct TargetTable {
    const TargetFamily* rows;
    std::size_t count;
};

// The family that has this name (exact comparison, case included), or null.
const TargetFamily* findTargetFamily(const TargetTable& table, const std::string& name);

// Every name of the table, row by row.
std::vector<std::string> targetNames(const TargetTable& table);

// The help lines of every row, in row order.
std::string targetHelp(const TargetTable& table);

// Compass kind and I2C address handed to the client of a family with an auxiliary compass, from
// the target options "auxcompass" and "auxcompassaddr".
struct AuxCompass {
    int kind = 0;
    int address = 0;
    // Warnings for the user, in order; the caller logs each one at the warning level.
    std::vector<std::string> warnings;
};

// Highest 7-bit I2C address; a larger "auxcompassaddr" cannot be used and is treated as not parsed.
constexpr unsigned kMaxI2cAddress = 0x7F;

// The auxiliary compass of a family. A family without one (or no family) gets kind 0 and address
// 0, the values its client is given.
AuxCompass resolveAuxCompass(const TargetFamily* family, const OptionMap& targetOptions);

// resolveAuxCompass for the TargetSpec's family, each warning logged at the warning level. The
// clients that drive the auxiliary compass call it as they are made.
AuxCompass auxCompassOf(const TargetSpec& spec);

// The warnings of resolveAuxCompass alone, each logged at the warning level: for a client whose
// chip drives a compass of its own, so that the options are checked and not used.
void checkAuxCompassOptions(const TargetSpec& spec);

// Whether this build holds the client of the family.
bool isTargetAvailable(const TargetFamily* family);

// A new client for the target (owned by the caller). Throws std::runtime_error
// "Target '<name>' is not available in this build" when the family has no builder in this build,
// and whatever the client's constructor throws.
std::unique_ptr<DeviceClient> createDeviceClient(const TargetSpec& spec);

// Compile-time checks a table of families must pass: every row has a name, and no name appears
// twice. Use as static_assert(targetRowsValid(kRows)).
namespace target_registry_detail {
constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
}  // namespace target_registry_detail

template <std::size_t N>
constexpr bool targetRowsValid(const TargetFamily (&rows)[N]) {
    using target_registry_detail::sameText;
    for (std::size_t r = 0; r < N; ++r) {
        if (rows[r].names[0] == nullptr) return false;
        for (std::size_t n = 0; n < kMaxTargetNames && rows[r].names[n] != nullptr; ++n) {
            for (std::size_t r2 = r; r2 < N; ++r2) {
                for (std::size_t n2 = (r2 == r ? n + 1 : 0);
                     n2 < kMaxTargetNames && rows[r2].names[n2] != nullptr; ++n2) {
                    if (sameText(rows[r].names[n], rows[r2].names[n2])) return false;
                }
            }
        }
    }
    return true;
}

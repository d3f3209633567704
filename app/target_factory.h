#pragma once
// Builds the device client of the chosen target with the constructor arguments its family needs.
#include <memory>
#include <string>

#include "app/option_spec.h"
#include "app/target_table.h"

class DeviceClient;
class FileDeviceLogger;
class HostAdapterClient;

// Everything a target's client may be built from: the target, its options, the adapter clients
// and image paths of the command line, and the run's device logger.
struct TargetSpec {
    std::string name;    // the target name as given (or the default one)
    int type = 0;        // TargetType
    OptionMap options;   // target options
    HostAdapterClient* adapter = nullptr;   // not owned; null when not given
    HostAdapterClient* adapter2 = nullptr;
    HostAdapterClient* i2cslave = nullptr;
    std::string fwPath;
    std::string fwRamPath;
    std::string zpu3Path;
    std::string zpu4Path;
    bool force = false;
    bool verify = true;
    FileDeviceLogger* logger = nullptr;     // not owned
};

// Compass kind and address for the client of a target with an auxiliary compass (kind 0 and
// address 0 for the others), from its target options; each warning about them is logged at the
// warning level. The builders of those clients call it right before creating the client.
AuxCompass auxCompassOf(const TargetSpec& spec);

// Whether this build holds the client of the target type.
bool isTargetAvailable(int type);

// A new client for the target (owned by the caller). Throws std::runtime_error
// "Target '<name>' is not available in this build" when this build has no client for its type,
// and whatever the client's constructor throws.
std::unique_ptr<DeviceClient> createDeviceClient(const TargetSpec& spec);

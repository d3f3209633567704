#pragma once
// Builder of the motion-driver firmware family for the target table.
#include <memory>

class DeviceClient;
struct TargetSpec;

// The client of commonksd / ksdwrapqmt75xxx (DeviceClientCommonKsd) or rvk (DeviceClientRvk) on
// the port of the target option "port". Throws std::invalid_argument for another type.
std::unique_ptr<DeviceClient> buildVexFwClient(const TargetSpec& spec);

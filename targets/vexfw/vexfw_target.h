#pragma once
// Registry entries of the motion-driver firmware family: a board on the serial port named by the
// target option "port" (empty when not given), reached through the TargetSpec's transports (a board
// link, or a direct port for the qmt45x79 and qmt45273 wrappers); each throws transportsOf's
// error when the TargetSpec has none.
#include "targets/target_registry.h"

// "commonksd", "ksdwrapqmt75xxx": DeviceClientCommonKsd.
std::unique_ptr<DeviceClient> buildCommonKsdTarget(const TargetSpec& spec);

// "rvk": DeviceClientRvk.
std::unique_ptr<DeviceClient> buildRvkTarget(const TargetSpec& spec);

// "ksdwrapper", "ksdwrapqmt45xxx": DeviceClientKsdWrapQmt45xxx.
std::unique_ptr<DeviceClient> buildKsdWrapQmt45xxxTarget(const TargetSpec& spec);

// "ksdwrapqmt45273": DeviceClientKsdWrapQmt45273 (no port: the first USB serial board).
std::unique_ptr<DeviceClient> buildKsdWrapQmt45273Target(const TargetSpec& spec);

// "ksdwrapqmt45x79": DeviceClientKsdWrapQmt45x79 (no port: the first USB serial board).
std::unique_ptr<DeviceClient> buildKsdWrapQmt45x79Target(const TargetSpec& spec);

// "ksdwrapqmt15xxx": DeviceClientKsdWrapQmt15xxx.
std::unique_ptr<DeviceClient> buildKsdWrapQmt15xxxTarget(const TargetSpec& spec);

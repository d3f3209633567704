/*
 * Builds the dummy device client from the target spec's adapter.
 */
#include "targets/dummy/dummy_target.h"

#include "targets/dummy/device_client_dummy.h"

std::unique_ptr<DeviceClient> buildDummyTarget(const TargetSpec& spec) {
    return std::make_unique<DeviceClientDummy>(spec.adapter);
}

#include "targets/shub/device_client_quessel_ksd.h"

#include "adapters/core/host_adapter_client.h"

DeviceClientQuesselKSD::DeviceClientQuesselKSD(const ShubBuild& build, const TargetSpec& spec, uint8_t m0Debug)
    : DeviceClientQmt15xxx(build, spec, m0Debug) {
    DeviceQuesselKsd_init(&quesselDevice_, &spec.adapter->serif, &listener, workBuffer_.get(), kWorkBufferSize,
                          m0Debug);
    // A flash dump or a watchdog check through the hub object moves the chip's bank; the text
    // device must see that, or its FIFO accesses land on other registers.
    qel_qmt15xxx_share_select_cache(&quesselDevice_.hub.drv, &hubDevice_.drv);
    device = &quesselDevice_.device;
}

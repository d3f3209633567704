#pragma once
// Client of the text-protocol hub (target quesselksd): a hub client of the kShubQuesselKsd build
// whose device is the text device, while the watchdog, flash dump and debugger hook stay on the
// hub device object. Both objects drive the one chip and share one record of its bank and FIFO
// selection.
#include <string>

#include "targets/shub/device_client_qmt15xxx.h"
#include "targets/shub/device_quessel_ksd.h"

class DeviceClientQuesselKSD : public DeviceClientQmt15xxx {
public:
    DeviceClientQuesselKSD(const ShubBuild& build, const TargetSpec& spec, uint8_t m0Debug);

    DeviceQuesselKsd& quessel() { return quesselDevice_; }

private:
    DeviceQuesselKsd quesselDevice_{};
};

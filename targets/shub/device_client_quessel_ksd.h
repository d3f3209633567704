#pragma once
// Client of the text-protocol hub (target quesselksd): a qmt15205 client whose device is the text
// device, while the watchdog, flash dump and debugger hook stay on the hub device object. Both
// objects drive the one chip and share one record of its bank and FIFO selection.
#include <string>

#include "targets/shub/device_client_qmt15xxx.h"
#include "targets/shub/device_quessel_ksd.h"

class DeviceClientQuesselKSD : public DeviceClientQmt15205 {
public:
    DeviceClientQuesselKSD(HostAdapterClient* adapter, const std::string& flash, uint8_t debug);

    DeviceQuesselKsd& quessel() { return quesselDevice_; }

private:
    DeviceQuesselKsd quesselDevice_{};
};

/*
 * Default declines every key, so adapters without settings need not override it.
 */
#include "adapters/core/host_adapter.h"

bool HostAdapter::setOption(const std::string& /*key*/, const std::string& /*value*/) {
    return false;
}

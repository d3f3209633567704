/*
 * Lists qmt45235's two auxiliary compass models with their kinds and addresses.
 */
#include "targets/imu6/imu6_target.h"

namespace {

const TargetCompassModel kQmt45235Compasses[] = {
    {"ak09912", 2, 0x0E},
    {"ak09911", 1, 0x0E},
};

}  // namespace

const TargetAuxCompass kImu6Qmt45235Compass = {kQmt45235Compasses, 2, 0x0E};

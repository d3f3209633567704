/*
 * The qmt45279 row's auxiliary-compass record, pointing at its three accepted compass parts.
 */
#include "targets/imu9/imu9_target.h"

namespace {

const TargetCompassModel kQmt45279Compasses[] = {
    {"ak08963", 4, 0x0E},
    {"ak09911", 1, 0x0C},
    {"ak09912", 2, 0x0E},
};

}  // namespace

const TargetAuxCompass kImu9Qmt45279Compass = {kQmt45279Compasses, 3, 0x0C};

/*
 * Helpers for a mounting-matrix setting: a case-insensitive match of its key names, a sscanf of
 * nine floats, and the [-1, 1] check that device_set_mounting_matrix applies before calling the
 * device.
 */
#include "device/matrix_setting.h"

#include <Poco/String.h>

#include <cstdio>

bool isMountingMatrixKey(const std::string& key) {
    const std::string k = Poco::toLower(key);
    return k == "mmatrix" || k == "mounting_matrix" || k == "matrix" || k == "mounting-matrix";
}

bool scanMatrix(const std::string& value, float m[9]) {
    return std::sscanf(value.c_str(), "%f %f %f %f %f %f %f %f %f", &m[0], &m[1], &m[2], &m[3],
                       &m[4], &m[5], &m[6], &m[7], &m[8]) == 9;
}

bool matrixInUnitRange(const float m[9]) {
    for (int i = 0; i < 9; ++i) {
        // Written so that NaN fails the test too.
        if (!(m[i] >= -1.0f && m[i] <= 1.0f)) return false;
    }
    return true;
}

/* Gyro-calibration interface record of the companion libraries, with the two routines the
 * calibration modules call. Our own stand-in (not a deliverable), built beside the modules.
 *
 * The record is 100 bytes (25 int32 words). The words the modules rely on keep their offsets:
 * the accuracy at byte 64 (word 16) and the orientation quaternion (q30, w first) at byte 84
 * (words 21..24); the gyro words 0..15 are those the fast no-motion calibration reads and writes.
 * Word 17 is a scale of our own for the quaternion update below. */
#ifndef QEL_CMODELS_OUTSIDE_INTERFACE_CALIBRATION_GYR_H
#define QEL_CMODELS_OUTSIDE_INTERFACE_CALIBRATION_GYR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct InterfaceCalibrationGyrFxp {
    int32_t tag;            /* word 0 */
    int32_t raw[3];         /* words 1..3: raw gyro */
    int32_t status;         /* word 4: 0 idle, 1 collecting, 2 calibrated */
    int32_t reserved5[2];   /* words 5..6 */
    int32_t scaled[3];      /* words 7..9: raw * 0x8000 */
    int32_t calibrated[3];  /* words 10..12: raw * 0x8000 - bias */
    int32_t bias[3];        /* words 13..15: raw units * 0x8000 */
    int32_t accuracy;       /* word 16 (byte 64): 0..3 */
    int32_t rate_scale;     /* word 17: calibrated rate -> q30 half-angle increment, q30 */
    int32_t reserved18[3];  /* words 18..20 */
    int32_t quat[4];        /* words 21..24 (byte 84): orientation, q30, w first */
} InterfaceCalibrationGyrFxp;

/* Clears the record (status, bias and accuracy 0) and sets the quaternion to the identity. */
void InterfaceCalibrationGyrFxp_Reset(InterfaceCalibrationGyrFxp* iface);

/* Brings the quaternion up to date: the calibrated rate (words 10..12) times the scale of word 17
 * ((rate * scale) >> 30, 64-bit) is the q30 half-angle increment g, and q becomes
 * q (x) (1 - |g|^2 / 2, g), renormalised. The accuracy word is left as the gyro calibration wrote
 * it. Callers pass the record first; the two further arguments (the caller's parameters and the
 * record again) are accepted and not read. */
void InterfaceCalibrationGyrFxp_UpdateQuaternion(InterfaceCalibrationGyrFxp* iface, const void* params,
                                                 InterfaceCalibrationGyrFxp* out);

#ifdef __cplusplus
}
#endif

#endif

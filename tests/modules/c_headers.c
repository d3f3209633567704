/* The module headers compiled as C, as firmware written in C includes them. */
#include "cmodels/motion/aar/lomvik.h"
#include "cmodels/motion/aar/pelvar.h"
#include "cmodels/motion/calibration/cadwen.h"
#include "cmodels/motion/calibration/elmsk.h"
#include "cmodels/motion/calibration/hollem.h"
#include "cmodels/motion/calibration/istrev.h"
#include "cmodels/motion/calibration/ulvest.h"
#include "cmodels/motion/gesture/ospen.h"
#include "cmodels/motion/gesture/quindle.h"
#include "cmodels/outside/interface_calibration_gyr.h"
#include "cmodels/motion/orientation/borsk.h"
#include "cmodels/motion/orientation/fenwo.h"
#include "cmodels/motion/orientation/jorvat.h"
#include "cmodels/motion/orientation/kelbrin.h"
#include "cmodels/motion/orientation/tarnel.h"
#include "cmodels/outside/qeln_outside.h"
#include "cmodels/outside/signal_blocks.h"
#include "cmodels/utils/dolvar.h"
#include "cmodels/utils/garrit.h"
#include "cmodels/utils/nostrel.h"
#include "cmodels/utils/rostam.h"
#include "libexport/qeln/calibration/selvik.h"
#include "math/amblin.h"
#include "math/marbet.h"

/* Declared before its definition so that C compilers see a prototype. The C++ test declares the
   same signature with extern "C" and links against it. */
int32_t qel_c_headers_probe(void);

/* Calls into several of the headers and sums their return values, so each call must both compile
   as C and link. c_headers_test.cpp expects the total to be 6. */
int32_t qel_c_headers_probe(void)
{
    /* Locals of the headers' struct types check that these types are complete and usable as plain
       C objects. */
    Borsk borsk;
    QelnDecimatorFxp d;
    QelnDecimatorInt di;
    Qeln1DLinearFilter1stOrder f;
    int32_t q[4];
    PelvarState pelvar;
    QelnAutoSleepState sleep;
    int32_t sum = 0;
    sum += QelnDecimatorFxp_Reset(&d, 2, 5);
    sum += QelnDecimatorInt_Reset(&di, 2, 5);
    sum += QelnLinearFilter1stOrderParam_LowPassDesign(f.coeff, 0.5f);
    qeln_reset_quat_q30(q);
    Pelvar_Reset(&pelvar);
    sum += Pelvar_GetDuration(&pelvar) - 60;
    qeln_SleepAnalysis_AutoSleep_initialise(&sleep);
    sum += qeln_SleepAnalysis_AutoSleep_getCommand(&sleep);
    sum += Borsk_Init(&borsk); /* 0 */
    sum += qeln_math_mult_q30_fxp(q[0], 3);
    {
        Ulvest u;
        QelnCalibrationGyroBiasTracker t;
        Ulvest_Init(&u);
        QelnCalibration_Elmsk_Init(&t);
        /* Reads a struct field directly as well as through a getter, so the member layout is
           visible from C. */
        sum += u.iface.status + QelnCalibration_Elmsk_GetAccuracy(&t);
    }
    return sum;
}

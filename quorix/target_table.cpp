#include "quorix/target_table.h"

#include "targets/chre/chre_target.h"
#include "targets/dummy/dummy_target.h"
#include "targets/imu6/imu6_target.h"
#include "targets/imu9/imu9_target.h"
#include "targets/shub/shub_target.h"
#include "targets/vexfw/vexfw_target.h"

namespace {

constexpr bool kAdapter = true;     // reaches its device through the "adapter" option's client
constexpr bool kOwnPort = false;    // a board on a serial port of its own ("port" target option)

#define QEL_JTAG_LOG_HELP(name)                                                                  \
    " - " name "(options: jtag=y|n\n"                                                            \
    "                         loglevel=0|e|w|i|v|d\n"                                            \
    "                         logfile=file_name)\n"

// A plain name, and for some families the same name followed by "+" or "velsync": all of them
// select the same client. A family's builder is bound to its build record (the chip's constants
// and policy), so the row is the one place a name is turned into a chip.
constexpr TargetFamily kRows[] = {
    {{"dummy", "dummycmodel"}, kAdapter, nullptr, buildDummyTarget,
     " - dummy       (options: none)\n"
     " - dummycmodel (options: none)\n"},
    {{"qmt15215", "varnok", "qmt15218", "qmt15214", "qmt1521x"},
     kAdapter, nullptr, buildShubTarget<kShubQmt1521x>,
     QEL_JTAG_LOG_HELP("qmt15215    ")
     QEL_JTAG_LOG_HELP("qmt15218    ")
     QEL_JTAG_LOG_HELP("qmt15214    ")},
    {{"qmt15205", "sarvik", "sarvik+"}, kAdapter, nullptr, buildShubTarget<kShubQmt15205>,
     QEL_JTAG_LOG_HELP("qmt15205    ")
     QEL_JTAG_LOG_HELP("sarvik+     ")},
    {{"qmt45254", "qmt45254+", "qmt45254velsync", "qmt45255", "qmt45255+", "qmt45255velsync",
      "pelmor", "pelmor+", "pelmorvelsync"},
     kAdapter, nullptr, buildImu6Target<kImu6Qmt45254>,
     " - qmt45254    (options: none)\n"
     " - qmt45254+   (options: none)\n"},
    {{"qmt45251", "qmt45251+", "qmt45251velsync"}, kAdapter, nullptr, buildImu6Target<kImu6Qmt45251>,
     " - qmt45251    (options: none)\n"
     " - qmt45251+   (options: none)\n"},
    {{"qmt45235", "qmt45235+", "qmt45235velsync", "kovrada", "kovrada+", "kovradavelsync"},
     kAdapter, &kImu6Qmt45235Compass, buildImu6Target<kImu6Qmt45235>,
     " - qmt45235    (options: auxcompass=ak09911|ak09912\n"
     "                         auxcompassaddr=0xYY)\n"
     " - qmt45235+   (options: none)\n"},
    {{"qmt450xx", "qmt450xx+", "qmt450xxvelsync", "tesnol", "tesnol+", "tesnolvelsync"},
     kAdapter, nullptr, buildImu6Target<kImu6Qmt450xx>,
     " - qmt450xx    (options: none)\n"
     " - qmt450xx+   (options: none)\n"},
    {{"qat45295", "qat45295+", "qat45295velsync", "brimelplus", "brimelplus+",
      "brimelplusvelsync"},
     kAdapter, nullptr, buildImu6Target<kImu6Qat45295>,
     " - qat45295    (options: none)\n"
     " - qat45295+   (options: none)\n"},
    {{"qmt45258"}, kAdapter, nullptr, buildImu6Target<kImu6Qmt45258>,
     " - qmt45258    (options: none)\n"},
    {{"qmt45253", "qmt45253+", "qmt45253velsync", "brimel253", "brimel253+", "brimel253velsync"},
     kAdapter, nullptr, buildImu6Target<kImu6Qmt45253>,
     " - qmt45253   (options: none)\n"
     " - qmt45253+  (options: none)\n"},
    {{"quesselksd"}, kAdapter, nullptr, buildShubTarget<kShubQuesselKsd>,
     " - quesselksd (options: jtag=y|n)\n"},
    {{"qmt45279"}, kAdapter, &kImu9Qmt45279Compass, buildImu9Target<DeviceImu9_qmt45279>,
     " - qmt45279    (options: auxcompass=ak09911|ak08963|ak09916|ak09912\n"},
    {{"qmt45273"}, kAdapter, nullptr, buildImu9Target<DeviceImu9_qmt45273>,
     " - qmt45273    (options: none)\n"},
    {{"qmt45379"}, kAdapter, nullptr, buildImu9Target<DeviceImu9_qmt45379>,
     " - qmt45379    - same device as qmt45279 with ak09916\n"},
    {{"ksdwrapper", "ksdwrapqmt45xxx"}, kOwnPort, nullptr, buildKsdWrapQmt45xxxTarget,
     " - ksdwrapqmt45xxx  (options: port=COM_PORT)\n"},
    {{"ksdwrapqmt45273"}, kOwnPort, nullptr, buildKsdWrapQmt45273Target,
     " - ksdwrapqmt45273  (options: port=COM_PORT)\n"},
    {{"ksdwrapqmt45x79"}, kOwnPort, nullptr, buildKsdWrapQmt45x79Target,
     " - ksdwrapqmt45x79  (options: port=COM_PORT)\n"},
    {{"ksdwrapqmt15xxx"}, kOwnPort, nullptr, buildKsdWrapQmt15xxxTarget,
     " - ksdwrapqmt15xxx  (options: port=COM_PORT)\n"},
    // The help lists "rvk" among the deprecated spellings of commonksd, so its line is written
    // with commonksd's.
    {{"commonksd", "ksdwrapqmt75xxx"}, kOwnPort, nullptr, buildCommonKsdTarget,
     " - ksdwrapqmt75xxx  (options: port=COM_PORT), deprecated use 'commonksd' instead\n"
     " - rvk              (options: port=COM_PORT), deprecated use 'commonksd' instead\n"
     " - commonksd        (options: port=COM_PORT)\n"},
    {{"rvk"}, kOwnPort, nullptr, buildRvkTarget, nullptr},
    // The hub client opens its own Cheetah and Aardvark; the "adapter" option is still required
    // and opened, so its help line says to run it with "-a dummy".
    {{"chre"}, kAdapter, nullptr, buildChreTarget,
     " - chre        (options: none; use with -a dummy)\n"},
};

#undef QEL_JTAG_LOG_HELP

static_assert(targetRowsValid(kRows), "a target row without a name, or a name in two rows");

}  // namespace

const TargetTable kQuorixTargets = {kRows, sizeof(kRows) / sizeof(kRows[0])};

const char* const kDefaultTargetName = "commonksd";

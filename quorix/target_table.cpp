#include "quorix/target_table.h"

#include "targets/chre/chre_target.h"
#include "targets/dummy/dummy_target.h"
#include "targets/imu6/imu6_target.h"
#include "targets/imu9/imu9_target.h"
#include "targets/shub/shub_target.h"
#include "targets/vexfw/vexfw_target.h"

namespace {

// Compass parts each auxiliary-compass family knows, with the default address it uses for them.
const TargetCompassModel kQmt45279Compasses[] = {
    {"ak08963", 4, 0x0E},
    {"ak09911", 1, 0x0C},
    {"ak09912", 2, 0x0E},
};
const TargetCompassModel kQmt45235Compasses[] = {
    {"ak09912", 2, 0x0E},
    {"ak09911", 1, 0x0E},
};
const TargetAuxCompass kQmt45279Compass = {kQmt45279Compasses, 3, 0x0C};
const TargetAuxCompass kQmt45235Compass = {kQmt45235Compasses, 2, 0x0E};

constexpr bool kAdapter = true;     // reaches its device through the "adapter" option's client
constexpr bool kOwnPort = false;    // a board on a serial port of its own ("port" target option)

#define QEL_JTAG_LOG_HELP(name)                                                                  \
    " - " name "(options: jtag=y|n\n"                                                            \
    "                         loglevel=0|e|w|i|v|d\n"                                            \
    "                         logfile=file_name)\n"

// A plain name, and for some families the same name followed by "+" or "velsync": all of them
// select the same client.
constexpr TargetFamily kRows[] = {
    {{"dummy", "dummycmodel"}, kAdapter, nullptr, buildDummyTarget,
     " - dummy       (options: none)\n"
     " - dummycmodel (options: none)\n"},
    {{"qmt15215", "varnok", "qmt15218", "qmt15214", "qmt1521x"}, kAdapter, nullptr, buildShubTarget,
     QEL_JTAG_LOG_HELP("qmt15215    ")
     QEL_JTAG_LOG_HELP("qmt15218    ")
     QEL_JTAG_LOG_HELP("qmt15214    ")},
    {{"qmt15205", "sarvik", "sarvik+"}, kAdapter, nullptr, buildShubTarget,
     QEL_JTAG_LOG_HELP("qmt15205    ")
     QEL_JTAG_LOG_HELP("sarvik+     ")},
    {{"qmt45254", "qmt45254+", "qmt45254velsync", "qmt45255", "qmt45255+", "qmt45255velsync",
      "pelmor", "pelmor+", "pelmorvelsync"},
     kAdapter, nullptr, buildImu6Target,
     " - qmt45254    (options: none)\n"
     " - qmt45254+   (options: none)\n"},
    {{"qmt45251", "qmt45251+", "qmt45251velsync"}, kAdapter, nullptr, buildImu6Target,
     " - qmt45251    (options: none)\n"
     " - qmt45251+   (options: none)\n"},
    {{"qmt45235", "qmt45235+", "qmt45235velsync", "kovrada", "kovrada+", "kovradavelsync"},
     kAdapter, &kQmt45235Compass, buildImu6Target,
     " - qmt45235    (options: auxcompass=ak09911|ak09912\n"
     "                         auxcompassaddr=0xYY)\n"
     " - qmt45235+   (options: none)\n"},
    {{"qmt450xx", "qmt450xx+", "qmt450xxvelsync", "tesnol", "tesnol+", "tesnolvelsync"},
     kAdapter, nullptr, buildImu6Target,
     " - qmt450xx    (options: none)\n"
     " - qmt450xx+   (options: none)\n"},
    {{"qat45295", "qat45295+", "qat45295velsync", "brimelplus", "brimelplus+",
      "brimelplusvelsync"},
     kAdapter, nullptr, buildImu6Target,
     " - qat45295    (options: none)\n"
     " - qat45295+   (options: none)\n"},
    {{"qmt45258"}, kAdapter, nullptr, buildImu6Target,
     " - qmt45258    (options: none)\n"},
    {{"qmt45253", "qmt45253+", "qmt45253velsync", "brimel253", "brimel253+", "brimel253velsync"},
     kAdapter, nullptr, buildImu6Target,
     " - qmt45253   (options: none)\n"
     " - qmt45253+  (options: none)\n"},
    {{"quesselksd"}, kAdapter, nullptr, buildShubTarget,
     " - quesselksd (options: jtag=y|n)\n"},
    {{"qmt45279"}, kAdapter, &kQmt45279Compass, buildQmt45279Target,
     " - qmt45279    (options: auxcompass=ak09911|ak08963|ak09916|ak09912\n"},
    {{"qmt45273"}, kAdapter, nullptr, buildQmt45273Target,
     " - qmt45273    (options: none)\n"},
    {{"qmt45379"}, kAdapter, nullptr, buildQmt45379Target,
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
    // and opened, so it runs with "-a dummy".
    {{"chre"}, kAdapter, nullptr, buildChreTarget,
     " - chre        (options: none; use with -a dummy)\n"},
};

#undef QEL_JTAG_LOG_HELP

static_assert(targetRowsValid(kRows), "a target row without a name, or a name in two rows");

}  // namespace

const TargetTable kQuorixTargets = {kRows, sizeof(kRows) / sizeof(kRows[0])};

const char* const kDefaultTargetName = "commonksd";

/*
 * Puts the keep-loaded library in front of any LD_PRELOAD the caller set, so an existing a.so
 * becomes the library, a colon, then a.so. Sanitizer options are appended with a colon to whatever
 * is already there.
 */
#include "kubivo_env.h"
#include "support/build_paths.h"

namespace kubivotest {

void addKubivoRunSettings(std::map<std::string, std::string>& vars) {
    const std::string preload = KUBIVO_KEEP_LOADED_LIB;
    vars["LD_PRELOAD"] = vars.count("LD_PRELOAD") ? preload + ":" + vars["LD_PRELOAD"] : preload;
    std::string& asan = vars["ASAN_OPTIONS"];
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    // Quiet about what was suppressed, so that standard error stays kubivo's own.
    std::string& lsan = vars["LSAN_OPTIONS"];
    lsan += std::string(lsan.empty() ? "" : ":") + "suppressions=" + KUBIVO_LSAN_SUPPRESSIONS +
            ":print_suppressions=0";
    std::string& tsan = vars["TSAN_OPTIONS"];
    tsan += std::string(tsan.empty() ? "" : ":") + "suppressions=" + KUBIVO_TSAN_SUPPRESSIONS;
}

}  // namespace kubivotest

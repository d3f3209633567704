#pragma once
// Fixture for in-process tests against the simulated Total Phase library: the binding loads the
// simulated aardvark.so/cheetah.so from their build folder (the binding's library-folder setting,
// since LD_LIBRARY_PATH only counts when a process starts), the simulation starts empty, and the
// adapters' messages go to standard error at debug level, captured.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <string>
#include <vector>

#include "adapters/core/host_serif.h"
#include "adapters/totalphase/totalphase_binding.h"
#include "device/qel_msg.h"
#include "support/capture.h"
#include "support/run_binary.h"
#include "tpsim.h"

namespace tptest {

class TotalPhaseFixture : public qeltest::CaptureFixture {
protected:
    void SetUp() override {
        CaptureFixture::SetUp();
        totalphase::setLibraryDirectory(QEL_TPSIM_LIB_DIR);
        tpsim::reset();
        qel_msg_setup(QEL_MSG_LEVEL_DEBUG, qel_msg_print_stderr);
    }
    void TearDown() override {
        qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr);
        setCurrentHostAdapter(nullptr);
        tpsim::reset();
        totalphase::setLibraryDirectory(QEL_TPSIM_LIB_DIR);
        CaptureFixture::TearDown();
    }

    // Standard error as the message printer writes it, one " [E] text" line a message.
    static std::string errors(const std::vector<std::string>& texts) {
        std::string out;
        for (const std::string& t : texts) {
            out += " [E] " + t + "\n";
        }
        return out;
    }
};

}  // namespace tptest

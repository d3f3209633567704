// Our binding to the Total Phase libraries: where it looks for them, what the entries answer when
// a library or an entry is missing, and the status texts.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "adapters/totalphase/totalphase_binding.h"
#include "support/run_binary.h"
#include "totalphase_fixture.h"

namespace {

namespace fs = std::filesystem;
using tpsim::Kind;

// The binding tests reuse the fixture, which points the binding at the simulated libraries' folder
// and empties the simulation.
class BindingTest : public tptest::TotalPhaseFixture {};

TEST_F(BindingTest, ReachesTheLibraryInTheConfiguredFolder) {
    tpsim::addDevice(Kind::Aardvark, 4, 9);
    tpsim::addDevice(Kind::Cheetah, 2, 7);
    uint16_t ports[4] = {};
    uint32_t ids[4] = {};
    // The find call returns the number of devices and fills the first slots. The Aardvark table
    // and the Cheetah table are kept apart.
    EXPECT_EQ(totalphase::c_aa_find_devices_ext(4, ports, 4, ids), 1);
    EXPECT_EQ(ports[0], 4);
    EXPECT_EQ(ids[0], 9u);
    EXPECT_EQ(totalphase::c_ch_find_devices_ext(4, ports, 4, ids), 1);
    EXPECT_EQ(ports[0], 2);
    EXPECT_EQ(ids[0], 7u);
    // Both libraries record their calls in the same simulation log, one entry per call.
    EXPECT_EQ(tpsim::callLog().size(), 2u);
}

TEST_F(BindingTest, MissingLibraryAnswersMinusOneWithTheFileAndReason) {
    qeltest::TempDir empty;
    // Pointing the binding at an empty folder makes every later library load fail.
    totalphase::setLibraryDirectory(empty.path());
    uint16_t port = 0;
    uint8_t byte = 0;
    uint16_t count = 0;
    // Every entry, whichever library it belongs to, answers -1 when its library cannot be loaded.
    EXPECT_EQ(totalphase::c_aa_find_devices(1, &port), -1);
    EXPECT_EQ(totalphase::c_aa_open(0), -1);
    EXPECT_EQ(totalphase::c_aa_i2c_write_ext(1, 0x6B, 0, 1, &byte, &count), -1);
    EXPECT_EQ(totalphase::c_ch_open(0), -1);
    EXPECT_EQ(totalphase::c_ch_spi_batch_shift(1, 1, &byte), -1);

    const std::string aa = totalphase::c_aa_status_string(-1);
    // The -1 text names the file as the folder joined with "/aardvark.so", followed by the
    // loader's reason.
    EXPECT_EQ(aa.rfind("cannot load aardvark.so (" + empty.path() + "/aardvark.so: ", 0), 0u) << aa;
    const std::string ch = totalphase::c_ch_status_string(-1);
    EXPECT_EQ(ch.rfind("cannot load cheetah.so (", 0), 0u) << ch;
    // Other statuses still have texts.
    EXPECT_STREQ(totalphase::c_aa_status_string(-6), "communication error");
    // A status with no known meaning gets the generic text, not null.
    EXPECT_STREQ(totalphase::c_ch_status_string(12345), "unknown status");
    // No call reached the simulation, because no library was loaded.
    EXPECT_TRUE(tpsim::callLog().empty());
}

TEST_F(BindingTest, MissingEntryAnswersMinusThreeAndNamesIt) {
    // This folder holds a build of the simulated libraries that has no configure entries.
    totalphase::setLibraryDirectory(QEL_TPSIM_NOCONFIGURE_DIR);
    // An entry missing from a loaded library answers -3 instead of being called.
    EXPECT_EQ(totalphase::c_aa_configure(1, 2), -3);
    EXPECT_EQ(totalphase::c_ch_spi_configure(1, 1, 1, 0, 0), -3);
    // The -3 text names both the library and the entry that is missing.
    EXPECT_STREQ(totalphase::c_aa_status_string(-3), "aardvark.so lacks c_aa_configure");
    EXPECT_STREQ(totalphase::c_ch_status_string(-3), "cheetah.so lacks c_ch_spi_configure");
    // The entries the library has work (this build is a separate instance with an empty table).
    uint16_t port = 0;
    EXPECT_EQ(totalphase::c_aa_find_devices(1, &port), 0);
    EXPECT_STREQ(totalphase::c_aa_status_string(-7), "unable to open device");
}

TEST_F(BindingTest, RelativeFolderIsRefused) {
    // A relative folder is refused before any load is tried.
    totalphase::setLibraryDirectory("lib");
    uint16_t port = 0;
    EXPECT_EQ(totalphase::c_aa_find_devices(1, &port), -1);
    EXPECT_STREQ(totalphase::c_aa_status_string(-1),
                 "cannot load aardvark.so (library folder 'lib' is not an absolute path)");
}

TEST_F(BindingTest, NeverLoadsFromTheCurrentDirectory) {
    qeltest::TempDir planted;
    // A working aardvark.so is planted in a folder, which then becomes the current directory.
    fs::create_symlink(fs::path(QEL_TPSIM_LIB_DIR) / "aardvark.so", planted.file("aardvark.so"));
    const fs::path before = fs::current_path();
    fs::current_path(planted.path());
    // An empty folder leaves the search for the library to the system loader.
    totalphase::setLibraryDirectory("");  // the loader's own search
    uint16_t port = 0;
    const int found = totalphase::c_aa_find_devices(1, &port);
    const std::string text = totalphase::c_aa_status_string(-1);
    // The working directory is restored before the checks, so a failing check cannot leave it
    // changed for other tests.
    fs::current_path(before);
    EXPECT_EQ(found, -1);
    EXPECT_NE(text.find("cannot load aardvark.so"), std::string::npos) << text;
    EXPECT_TRUE(tpsim::callLog().empty());
}

TEST_F(BindingTest, ConcurrentFirstCallsLoadOnce) {
    tpsim::addDevice(Kind::Cheetah, 0, 1);
    tpsim::addDevice(Kind::Cheetah, 1, 2);
    // Setting the folder again leaves the libraries unloaded, so the threads below make the first
    // calls.
    totalphase::setLibraryDirectory(QEL_TPSIM_LIB_DIR);  // nothing loaded now
    std::atomic<bool> go{false};
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Each thread spins until go is set, so the eight first calls start as close together as
        // possible.
        threads.emplace_back([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            uint16_t ports[2];
            uint32_t ids[2];
            // Every thread must see both devices, which would not happen if any thread got a
            // half-loaded library.
            if (totalphase::c_ch_find_devices_ext(2, ports, 2, ids) == 2) {
                ++right;
            }
        });
    }
    go = true;
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(right.load(), 8);
}

TEST_F(BindingTest, EveryStatusHasALastingText) {
    // Every status in the range has a text in both libraries, including unknown ones and the -1
    // and -3 load statuses.
    for (int status = -300; status <= 300; ++status) {
        ASSERT_NE(totalphase::c_aa_status_string(status), nullptr) << status;
        ASSERT_NE(totalphase::c_ch_status_string(status), nullptr) << status;
    }
    const char* first = totalphase::c_aa_status_string(-9);
    EXPECT_STREQ(first, "invalid device handle");
    // Asking again for the same status returns the same pointer, so a text can be kept after the
    // call returns.
    EXPECT_EQ(totalphase::c_aa_status_string(-9), first);
}

}  // namespace

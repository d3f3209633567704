// The folders' include rules: the drivers reach their device only through the device contract
// (device/ and adapters/core's interfaces), the contract sits on the platform and never above it,
// and the platform includes nothing of the layers above. Every violation is listed as
// "<file>:<line>: <include>".
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kProject = fs::path(QEL_TEST_SOURCE_DIR).parent_path();

// The includes of one folder's sources that match the pattern.
std::vector<std::string> includesMatching(const std::string& folder, const std::regex& pattern) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(kProject / folder)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (std::regex_search(line, pattern)) {
                found.push_back(fs::relative(entry.path(), kProject).string() + ":" + std::to_string(number) + ": " +
                                line);
            }
        }
    }
    return found;
}

TEST(Layering, EachFolderIncludesOnlyTheLayersBelowIt) {
    const struct {
        const char* folder;
        const char* forbidden;  // an include pattern
        const char* why;
    } rules[] = {
        {"targets", R"(#include\s*"console/)", "a driver family never includes the console"},
        {"targets", R"(#include\s*"adapters/(uart|totalphase|ftdi|bridge)/)",
         "a driver family reaches its transport through the contract, not a concrete adapter"},
        {"targets", R"(#include\s*"(platform|quorix|pellix)/)",
         "a driver family reaches the platform through the contract's hooks and never includes a program"},
        {"device", R"(#include\s*"(adapters|targets|console|quorix|pellix)/)", "the contract sits below them all"},
        {"adapters", R"(#include\s*"(targets|console|quorix|pellix)/)", "an adapter knows no driver and no console"},
        {"platform", R"(#include\s*"(device|adapters|targets|console|quorix|pellix)/)",
         "the platform includes nothing above it"},
    };
    for (const auto& rule : rules) {
        SCOPED_TRACE(std::string(rule.folder) + ": " + rule.why);
        EXPECT_EQ(std::vector<std::string>{}, includesMatching(rule.folder, std::regex(rule.forbidden)));
    }
}

}  // namespace

// The size and stack table the build writes into <build>/modules (cmake/module-table): its sizes
// agree with arm-none-eabi-size for two modules, every exported entry point has a stack row, and
// the stack of an entry is at least its own frame plus that of the entry it is known to call.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

const std::string kObjectsDir = QEL_MODULES_DIR;

std::vector<std::string> cells(const std::string& row)
{
    std::vector<std::string> out;
    std::istringstream in(row);
    std::string cell;
    std::getline(in, cell, '|');  // before the first bar
    while (std::getline(in, cell, '|')) {
        const size_t b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
        out.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
    }
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// Rows of the table whose first cell is the module, by number of cells: 6 for sizes, 4 for stack.
std::vector<std::vector<std::string>> rows(const std::string& module, size_t width)
{
    std::vector<std::vector<std::string>> found;
    std::istringstream lines(qeltest::readFile(kObjectsDir + "/module-table.md"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| ", 0) != 0) continue;
        const std::vector<std::string> c = cells(line);
        if (c.size() == width && c[0] == module) found.push_back(c);
    }
    return found;
}

std::string tool(const std::string& name) { return std::string(QEL_ARM_TOOL_DIR) + "/arm-none-eabi-" + name; }

class ModuleTableSizes : public ::testing::TestWithParam<std::string> {};

TEST_P(ModuleTableSizes, AgreeWithArmNoneEabiSize)
{
    const std::string object = kObjectsDir + "/" + GetParam() + ".o";
    const auto sizeRows = rows(GetParam(), 6);
    ASSERT_EQ(sizeRows.size(), 1u) << "no size row for " << GetParam();
    const long text = std::stol(sizeRows[0][1]), rodata = std::stol(sizeRows[0][2]), data = std::stol(sizeRows[0][3]),
               bss = std::stol(sizeRows[0][4]), other = std::stol(sizeRows[0][5]);

    // System V format: one line per section, "name size address".
    const qeltest::RunResult sysv = qeltest::runBinary(tool("size"), {"-A", object});
    ASSERT_EQ(sysv.exitCode, 0) << sysv.err;
    std::map<std::string, long> byKind;
    std::istringstream lines(sysv.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string name;
        long size = 0;
        if (!(f >> name >> size) || name[0] != '.') continue;
        for (const char* kind : {".text", ".rodata", ".data", ".bss"})
            if (name == kind || name.rfind(std::string(kind) + ".", 0) == 0) byKind[kind] += size;
    }
    EXPECT_EQ(text, byKind[".text"]);
    EXPECT_EQ(rodata, byKind[".rodata"]);
    EXPECT_EQ(data, byKind[".data"]);
    EXPECT_EQ(bss, byKind[".bss"]);

    // Berkeley format: text counts every read-only allocated section.
    const qeltest::RunResult berkeley = qeltest::runBinary(tool("size"), {object});
    ASSERT_EQ(berkeley.exitCode, 0) << berkeley.err;
    std::istringstream b(berkeley.out);
    std::string header;
    std::getline(b, header);
    long bText = -1, bData = -1, bBss = -1;
    b >> bText >> bData >> bBss;
    EXPECT_EQ(text + rodata + other, bText);
    EXPECT_EQ(data, bData);
    EXPECT_EQ(bss, bBss);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleTableSizes, ::testing::Values("marbet", "garrit"));

TEST(ModuleTableStack, EveryExportedEntryHasADepth)
{
    const qeltest::RunResult nm = qeltest::runBinary(tool("nm"), {"-g", "--defined-only", kObjectsDir + "/amblin.o"});
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    std::map<std::string, std::string> depth;
    for (const auto& r : rows("amblin", 4)) depth[r[1]] = r[2];
    std::istringstream lines(nm.out);
    size_t entries = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string address, type, name;
        f >> address >> type >> name;
        if (type != "T") continue;
        ++entries;
        ASSERT_TRUE(depth.count(name)) << name << " has no stack row";
        EXPECT_FALSE(depth[name].empty()) << name;
    }
    EXPECT_GT(entries, 20u);
}

TEST(ModuleTableStack, CallerIsDeeperThanItsCallee)
{
    // rls_core_Bierman4_fxp calls qeln_math_inverse_q30_fxp (marbet) for its reciprocals.
    std::map<std::string, std::string> stack;
    for (const char* module : {"amblin", "marbet"})
        for (const auto& r : rows(module, 4)) stack[r[1]] = r[2];
    ASSERT_TRUE(stack.count("rls_core_Bierman4_fxp") && stack.count("qeln_math_inverse_q30_fxp"));
    EXPECT_GT(std::stol(stack["rls_core_Bierman4_fxp"]), std::stol(stack["qeln_math_inverse_q30_fxp"]));
    // An indirect call has no static bound, and the table says so.
    EXPECT_EQ(stack["rls_core_Carlson4_fxp"].rfind("unbounded (indirect call", 0), 0u) << stack["rls_core_Carlson4_fxp"];
}

}  // namespace

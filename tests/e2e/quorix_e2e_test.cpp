// The real quorix binary: help and version, every exit code the dummy target and adapter can
// reach with its exact texts, the command options and command file, and the prompt.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/live_run.h"
#include "support/quorix_run.h"
#include "support/wait_until.h"

using qeltest::RunOptions;
using qeltest::RunResult;
using qeltest::describe;
using qeltest::TempDir;

namespace {

const std::string kDummy[] = {"-t", "dummy", "-a", "dummy"};

// quorix with no vendor libraries in reach and nothing on its standard input.
RunResult quorix(const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions options = qeltest::isolatedRunOptions();
    options.stdinText = input;
    return qeltest::runBinary(qeltest::binPath("quorix"), args, options);
}

std::vector<std::string> dummyWith(std::vector<std::string> more) {
    std::vector<std::string> args(std::begin(kDummy), std::end(kDummy));
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

TEST(QuorixE2e, HelpAndVersion) {
    const RunResult help = quorix({"--help", "--target=nonexistent"});
    EXPECT_EQ(0, help.exitCode) << describe(help);
    EXPECT_EQ("", help.err);
    EXPECT_EQ(0u, help.out.find("usage: quorix --target=target_name[,opt] ")) << help.out;
    for (const char* line :
         {"A command line interface tool to control QELN devices.\n", "-h, --help",
          "-a2name[,opt[=val][,...]], --adapter2=name[,opt[=val][,...]]",
          "-i2cslavename[,opt[=val][,...]], --i2cslave=name[,opt[=val][,...]]",
          "-frimage_path, --fw_ram=image_path", "-3image_path, --zpu3=image_path",
          "         - list (will list all connected adapter and exit)\n",
          "         - chre        (options: none; use with -a dummy)\n"}) {
        EXPECT_NE(std::string::npos, help.out.find(line)) << line;
    }

    for (const char* option : {"--version", "-v"}) {
        const RunResult version = quorix({option, "--bogus"});
        EXPECT_EQ(0, version.exitCode) << describe(version);
        EXPECT_EQ(0u, version.out.find("quorix 3.9.17-dev\n")) << version.out;
        EXPECT_EQ("", version.err);
    }
}

// The whole help, byte for byte: the target lines come from the rows of the target table, the
// rest from the option table.
TEST(QuorixE2e, HelpTextIsExact) {
    const RunResult help = quorix({"--help"});
    EXPECT_EQ(0, help.exitCode) << describe(help);
    EXPECT_EQ(qeltest::readFile(std::string(QEL_TEST_SOURCE_DIR) + "/e2e/quorix_help.txt"), help.out);
}

TEST(QuorixE2e, ExitCodesWithTheirTexts) {
    TempDir dir;
    qeltest::writeFile(dir.file("img.bin"), "abc");
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;  // exactly, when not empty
    } cases[] = {
        // Wrong option values.
        {{"-t", "nonexistent", "-a", "dummy"}, 64, "Target 'nonexistent' unknown. Aborting.\nWrong syntax"},
        {{"-t", "dummy", "-a", "bogus"}, 64, "Adapter 'bogus' unknown. Aborting.\n"},
        {{"-t", "dummy", "-a", "dummy,spibridge"}, 64, "Wrong syntax"},
        {{"-t", "dummy", "-a2", "bogus"}, 64, "Adapter 'bogus' unknown. Aborting.\n"},
        {dummyWith({"-x", dir.file("missing.txt")}), 64,
         "Cannot access '" + dir.file("missing.txt") + "'. Aborting\nWrong syntax"},
        {dummyWith({"-x", dir.path()}), 64, "Cannot access '" + dir.path() + "'. Aborting\nWrong syntax"},
        {dummyWith({"--fw=" + dir.file("missing.bin")}), 64,
         "Cannot access to '" + dir.file("missing.bin") + "'. Aborting\nWrong syntax"},
        {dummyWith({"-fr", dir.file("missing.bin")}), 64,
         "Cannot access to '" + dir.file("missing.bin") + "'. Aborting\nWrong syntax"},
        {dummyWith({"--zpu4=" + dir.file("img.bin") + ",x"}), 64, "Wrong syntax"},
        // A target on the adapter without one.
        {{"-t", "dummy"}, 64, "Required option not specified: adapter\n"},
        {{"-t", "dummycmodel", "-a2", "dummy"}, 64, "Required option not specified: adapter\n"},
        // What the option framework refuses.
        {{"--bogus"}, 78, "Unknown option specified: bogus\n"},
        {{"-t", "dummy", "-a"}, 78, "Missing option argument: adapter requires name[,opt[=val][,...]]\n"},
        {{"-t", "dummy", "-t", "dummy"}, 78, "Option must not be given more than once: target\n"},
        {{"--target=="}, 78, "Out of range: Sub-option without key nor value: '='\n"},
        {{"-dx"}, 78, "Unexpected option argument: dx\n"},
        // Failures of the run.
        {{"-t", "dummy,logfile=" + dir.file("no/such/dir.log"), "-a", "dummy"}, 1,
         "Caught unhandled exception\nCannot open '" + dir.file("no/such/dir.log") +
             "' for logging device messages\n"},
        // The 9-axis qmt45273 reads no chip id through the dummy adapter.
        {{"-t", "qmt45273", "-a", "dummy"}, 1,
         "Got 'Wrong size error: Device Identification fail - Chip ID not recognized' exception while "
         "setting-up the device\n"},
        // A 6-axis chip cannot be read through the dummy adapter (it moves no bytes).
        {{"-t", "qmt45254", "-a", "dummy"}, 1,
         " [E] Error -5 when reading WHOAMI value\nGot 'Wrong size error' exception while setting-up the device\n"},
        // The default target on no port (and no FT232R): its set-up cannot open one.
        {{}, 1,
         " [E] FT232Adapter::findAllFt232r(): Cannot load Ftd2xx module (library not available)\n"
         " [E] FT232Adapter::findAllFt232r(): Cannot load Ftd2xx module (library not available)\n"
         " [E] WinUartAdapter::open(): cannot open port /dev/\n"
         "Got 'HostAdapter: open error' exception while setting-up the device\n"},
        // Checked below: the adapter's own report, then ours.
        {{"-t", "dummy", "-a", "aardvarki2c"}, 1, ""},
        {{"-t", "dummy", "-a", "dummy", "--i2cslave=cheetah"}, 1, ""},
    };
    for (const auto& c : cases) {
        const RunResult r = quorix(c.args, "help\n");
        const std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(c.code, r.exitCode) << label << "\n" << describe(r);
        if (!c.err.empty()) {
            EXPECT_EQ(c.err, r.err) << label;
        }
        EXPECT_EQ(std::string::npos, r.err.find("quorix> ")) << label;  // no prompt
    }

    const RunResult open = quorix({"-t", "dummy", "-a", "aardvarki2c"});
    EXPECT_NE(std::string::npos,
              open.err.find("Caught exception 'Cannot find the device' while openning serial interface\n"))
        << describe(open);
    const RunResult slave = quorix({"-t", "dummy", "-a", "dummy", "--i2cslave=cheetah"});
    EXPECT_NE(std::string::npos,
              slave.err.find("Caught exception 'Cannot find the device' while opening serial interface\n"))
        << describe(slave);
}

TEST(QuorixE2e, AdapterListWithoutAdapters) {
    const RunResult r = quorix({"--adapter=list", "--target=nonexistent"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_EQ("Connected host adapters:\n"
              " (warning: only Cheetah adapters are listed for the time being)\n"
              "No host adapter connected.\n",
              r.out);
}

#ifdef QEL_TPSIM_LIB_DIR
TEST(QuorixE2e, AdapterListShowsConnectedCheetahs) {
    TempDir dir;
    qeltest::writeFile(dir.file("tpsim.conf"), "cheetah 0 77 busy\ncheetah 1 1234\naardvark 0 5\n");
    RunOptions options;
    options.env = {{"LD_LIBRARY_PATH", QEL_TPSIM_LIB_DIR}, {"QEL_TPSIM_CONFIG", dir.file("tpsim.conf")}};
    const RunResult r = qeltest::runBinary(qeltest::binPath("quorix"), {"-a", "list"}, options);
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_EQ("Connected host adapters:\n"
              " (warning: only Cheetah adapters are listed for the time being)\n"
              " * Cheetah adapters: <port,UID,state>\n"
              "  * Cheetah: 0,77,BUSY\n"
              "  * Cheetah: 1,1234,FREE\n",
              r.out);
}
#endif

TEST(QuorixE2e, CommandOptionsAndFileRunInCommandLineOrder) {
    TempDir dir;
    qeltest::writeFile(dir.file("cmds"), "# aliases\nalias vf help\n\nalias list ; quit\nalias vl help\n");
    const RunResult r = quorix(dummyWith({"-c", "alias v1 help", "-c", "alias v2 help", "-x", dir.file("cmds"),
                                          "-c", "alias list"}),
                               "alias never help\n");
    EXPECT_EQ(0, r.exitCode) << describe(r);
    const std::string builtIn = "exit = 'quit'\nperiod = 'odr'\nstart = 'en'\nstop = 'dis'\ntimeout = 'batch'\n";
    EXPECT_EQ("Executing command 'alias v1 help'...\n"
              "Executing command 'alias v2 help'...\n"
              "Executing command 'alias vf help'...\n"
              "Executing command 'alias list ; quit'...\n" +
                  builtIn + "v1 = 'help'\nv2 = 'help'\nvf = 'help'\n"
                  "Executing command 'alias vl help'...\n"
                  "Executing command 'alias list'...\n" +
                  builtIn + "v1 = 'help'\nv2 = 'help'\nvf = 'help'\nvl = 'help'\n",
              r.out);
    EXPECT_EQ("", r.err);  // quit in the list: the prompt never runs
}

TEST(QuorixE2e, CommandSetHoldsEveryCommandAndTheBuiltInAliases) {
    const RunResult r = quorix(dummyWith({"-c", "help", "-c", "quit"}));
    EXPECT_EQ(0, r.exitCode) << describe(r);
    // The keyword of each " <keyword> -- <short help>" line; continuation lines of a longer short
    // help do not start with a blank.
    std::vector<std::string> keywords;
    for (const std::string& line : qeltest::splitLines(r.out)) {
        const std::size_t dashes = line.find(" -- ");
        if (line.size() > 1 && line[0] == ' ' && line[1] != ' ' && dashes != std::string::npos) {
            keywords.push_back(line.substr(1, dashes - 1));
        }
    }
    // 33 commands and the aliases exit, start, stop, timeout and period, in keyword order.
    const std::vector<std::string> expected = {
        "alias", "batch", "cube", "datainj", "decode", "dis", "disp", "dumpflash", "en", "exit",
        "flush", "getbias", "getconfig", "getdata", "getversion", "help", "ids", "log", "odr",
        "period", "ping", "pollingperiod", "power", "probe", "quit", "readmemsreg", "selftest",
        "setbias", "setconfig", "setmatrix", "skybox", "sleep", "start", "stop", "timeout", "udpfwd",
        "watchdogpollper", "writememsreg"};
    EXPECT_EQ(expected, keywords) << r.out;
    for (const char* alias : {" exit -- alias of 'quit'\n", " start -- alias of 'en'\n",
                              " stop -- alias of 'dis'\n", " timeout -- alias of 'batch'\n",
                              " period -- alias of 'odr'\n"}) {
        EXPECT_NE(std::string::npos, r.out.find(alias)) << alias;
    }
}

TEST(QuorixE2e, CommandListReportsFailuresAndGoesOn) {
    const RunResult r = quorix(dummyWith({"-c", "bogus; help nothing", "-c", "alias x"}), "");
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_EQ("Executing command 'bogus; help nothing'...\nExecuting command 'alias x'...\n", r.out);
    EXPECT_EQ("Undefined command: \"bogus\". Try \"help\".\n"
              "Looks like command 'nothing' does not exists.\n"
              "Wrong command argument. Try \"help\".\n"
              "quorix> ",
              r.err);
}

TEST(QuorixE2e, PromptReadsStandardInput) {
    const struct {
        std::string input;
        std::string out;
        std::string err;
    } cases[] = {
        // End of input ends the run normally.
        {"", "", "quorix> "},
        {"alias p1 help\nalias list", "exit = 'quit'\np1 = 'help'\nperiod = 'odr'\nstart = 'en'\nstop = 'dis'\ntimeout = 'batch'\n",
         "quorix> quorix> quorix> "},
        // quit in the middle of a line: the rest of the line runs, the next line does not.
        {"alias q1 help ; quit ; help quit\nalias list\n",
         "Exit main loop and exit the program by carefuly cleaning eveything.\n", "quorix> "},
        {"exit\nhelp\n", "", "quorix> "},
        {"\n  \nbogus\n", "", "quorix> quorix> quorix> Undefined command: \"bogus\". Try \"help\".\nquorix> "},
    };
    for (const auto& c : cases) {
        const RunResult r = quorix(std::vector<std::string>(std::begin(kDummy), std::end(kDummy)), c.input);
        EXPECT_EQ(0, r.exitCode) << c.input << "\n" << describe(r);
        EXPECT_EQ(c.out, r.out) << c.input;
        EXPECT_EQ(c.err, r.err) << c.input;
    }
}

TEST(QuorixE2e, DebugOptionsOnTheDummyRunNormally) {
    // The dummy's set-up never stops at the debugger hook; debug messages go to standard error.
    for (const std::vector<std::string>& args :
         {dummyWith({"-d"}), std::vector<std::string>{"-t", "dummy,jtag=y", "-a", "dummy", "-l", "debug"},
          std::vector<std::string>{"-t", "dummycmodel", "-a", "dummy", "-o", "debug=1,logfile=stdout"}}) {
        const RunResult r = quorix(args, "quit\n");
        EXPECT_EQ(0, r.exitCode) << describe(r);
        EXPECT_EQ(std::string::npos, r.err.find("Attach debugger")) << r.err;
    }
}

TEST(QuorixE2e, OutputReaderGoingAwayIsNoSilentDeath) {
    // The reader of standard output is gone before quorix writes: the writes fail, the run goes on
    // to its normal end instead of being killed by SIGPIPE (which quorix ignores; POCO's threads
    // also block it).
    const std::string script = "(sleep 0.2; exec \"$0\" -t dummy -a dummy -c help -c 'alias list' -c quit) | true; "
                               "echo \"rc=${PIPESTATUS[0]}\"";
    RunOptions options;
    options.unsetEnv = {"LD_LIBRARY_PATH"};
    const RunResult r = qeltest::runBinary("/bin/bash", {"-c", script, qeltest::binPath("quorix")}, options);
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_EQ("rc=0\n", r.out) << describe(r);
}

// ---- what a command file may hold ----

namespace {

const std::size_t kCommandFileBound = 1024 * 1024;
const std::string kVersionOut = "FW VERSION: 6.6.6 CRC: 0x0\n";

// A command file of exactly the bound: comment lines, then one line of more than 1023 characters
// (cut into two command lines, as any over-long line), then getversion.
std::string fileAtTheBound() {
    const std::string longLine = "alias a1 help" + std::string(1010, ' ') + "getversion\n";
    const std::string tail = longLine + "getversion\n";
    const std::size_t padding = kCommandFileBound - tail.size();
    std::string text;
    for (std::size_t i = 0; i < padding / 1000; ++i) text += "#" + std::string(998, '-') + "\n";
    const std::size_t rest = padding % 1000;  // an empty line, or a shorter comment line
    if (rest == 1) text += "\n";
    if (rest >= 2) text += "#" + std::string(rest - 2, '-') + "\n";
    return text + tail;
}

}  // namespace

// A source that never ends, or a file larger than a command file may be, is refused at once with
// the bound named, before the run starts; reading it stays within a few MiB of a normal run.
TEST(QuorixE2e, CommandFileOverTheBoundIsRefusedQuicklyNamingTheBound) {
    TempDir dir;
    qeltest::writeFile(dir.file("big.txt"), fileAtTheBound() + "\n");
    const RunResult normal = quorix(dummyWith({"-c", "quit"}));
    ASSERT_EQ(0, normal.exitCode) << describe(normal);
    for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/urandom"), dir.file("big.txt")}) {
        SCOPED_TRACE(path);
        const RunResult r = quorix(dummyWith({"-x", path}), "help\n");
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(64, r.exitCode) << describe(r, 400);
        EXPECT_EQ("Cannot read file '" + path + "': a command file holds at most 1048576 bytes. Aborting\n"
                  "Wrong syntax",
                  r.err.substr(0, 400));
        EXPECT_EQ("", r.out.substr(0, 400));
        EXPECT_LT(r.maxRssKb, normal.maxRssKb + 16 * 1024);
    }
}

TEST(QuorixE2e, CommandFileWithinTheBoundFromAFileOrStandardInput) {
    TempDir dir;
    const std::string atBound = fileAtTheBound();
    ASSERT_EQ(kCommandFileBound, atBound.size());
    qeltest::writeFile(dir.file("full.txt"), atBound);
    const RunResult full = quorix(dummyWith({"-x", dir.file("full.txt")}));
    EXPECT_EQ(0, full.exitCode) << describe(full);
    EXPECT_EQ("Executing command 'alias a1 help'...\n"
              "Executing command 'getversion'...\n" + kVersionOut +
              "Executing command 'getversion'...\n" + kVersionOut,
              full.out);
    EXPECT_EQ("quorix> ", full.err);

    // The file's lines, then the prompt on what standard input still holds (nothing).
    const RunResult in = quorix(dummyWith({"-x", "/dev/stdin"}), "# from a pipe\ngetversion\n");
    EXPECT_EQ(0, in.exitCode) << describe(in);
    EXPECT_EQ("Executing command 'getversion'...\n" + kVersionOut, in.out);
    EXPECT_EQ("quorix> ", in.err);
}

// A named pipe is read as its lines come, its writer still open, until the writer closes it.
TEST(QuorixE2e, CommandFileFromAFifoIsReadLineByLine) {
    TempDir dir;
    const std::string fifo = dir.file("cmds");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    qeltest::LiveRun run(qeltest::binPath("quorix"), dummyWith({"-x", fifo, "-c", "quit"}),
                         qeltest::isolatedRunOptions());
    int fd = -1;
    // Opening for writing succeeds once quorix holds the reading end.
    ASSERT_TRUE(qeltest::waitUntil(
        [&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
        std::chrono::seconds(20)))
        << run.describe();
    auto unread = [fd] {
        int bytes = -1;
        return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
    };
    for (const std::string line : {"alias a1 help\n", "getversion\n"}) {
        ASSERT_EQ(static_cast<ssize_t>(line.size()), ::write(fd, line.data(), line.size()));
        // quorix takes each line while the writer stays open.
        EXPECT_TRUE(qeltest::waitUntil([&] { return unread() == 0; }, std::chrono::seconds(20)))
            << run.describe();
    }
    ::close(fd);
    ASSERT_TRUE(run.waitExit(std::chrono::seconds(20))) << run.describe();
    EXPECT_EQ(0, run.exitCode()) << run.describe();
    EXPECT_EQ("Executing command 'alias a1 help'...\n"
              "Executing command 'getversion'...\n" + kVersionOut + "Executing command 'quit'...\n",
              run.out());
    EXPECT_EQ("", run.err());
}

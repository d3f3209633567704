// The command line of quorix: short names sharing a prefix, every option handler with its values
// and reports, the adapter check of the run start, and the target factory over all target names.
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/OptionSet.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "adapters/core/device_transports.h"
#include "adapters/core/host_adapter_client.h"
#include "quorix/quorix.h"
#include "console/short_options.h"
#include "quorix/target_table.h"
#include "targets/chre/device_client_chre.h"
#include "targets/dummy/device_client_dummy.h"
#include "targets/shub/device_client_qmt15xxx.h"
#include "targets/shub/device_client_quessel_ksd.h"
#include "targets/imu9/device_client_imu9.h"
#include "targets/vexfw/device_client_vexfw.h"
#include "device/qel_msg.h"
#include "targets/imu6/device_client_imu6.h"
#include "support/capture.h"
#include "support/run_binary.h"

using qeltest::CaptureFixture;
using qeltest::TempDir;

namespace {

// Quorix exposing its option table.
class OptionTableQuorix : public Quorix {
public:
    // Forwards to the protected defineOptions so the test can fill a Poco OptionSet with the same
    // option table the real command line uses; the prefix resolver needs that table to know which
    // short names exist and which options take a value.
    void define(Poco::Util::OptionSet& set) { defineOptions(set); }
};

// Puts the program name in front as argv[0], because both resolveShortOptionPrefixes and
// parseCommandLine take a whole argument vector; the vector is taken by value, so the caller's
// list is left as it was.
std::vector<std::string> withProgram(std::vector<std::string> args) {
    args.insert(args.begin(), "quorix");
    return args;
}

}  // namespace

// ---- short names sharing a prefix ----

TEST(ShortOptionPrefixes, LongestShortNameWinsAndValuesStayUntouched) {
    // Each row pairs an argument list with what the resolver must make of it: a short name that is
    // a longer relative of another short name, such as "-a2" next to "-a", is rewritten to its
    // long form, and a value glued to it moves behind "=", so "-a2dummy,speed=4" becomes
    // "--adapter2=dummy,speed=4" while the value text itself is not touched.
    const struct {
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        {{"-a2", "dummy"}, {"--adapter2", "dummy"}},
        {{"-a2dummy,speed=4"}, {"--adapter2=dummy,speed=4"}},
        {{"-fr", "ram.bin"}, {"--fw_ram", "ram.bin"}},
        {{"-frram.bin"}, {"--fw_ram=ram.bin"}},
        // Unambiguous short options are left to the parser.
        {{"-a", "dummy", "-adummy", "-f", "x.bin", "-fx.bin"}, {"-a", "dummy", "-adummy", "-f", "x.bin", "-fx.bin"}},
        {{"-i2cslave", "dummy", "-3", "z.bin"}, {"-i2cslave", "dummy", "-3", "z.bin"}},
        // The value of an option is never read as an option.
        {{"-c", "-a2", "-a2", "x"}, {"-c", "-a2", "--adapter2", "x"}},
        {{"--command", "-fr", "-fr", "y"}, {"--command", "-fr", "--fw_ram", "y"}},
        {{"--command=-a2", "-a2x"}, {"--command=-a2", "--adapter2=x"}},
        {{"-t", "dummy", "-d", "-a2", "x"}, {"-t", "dummy", "-d", "--adapter2", "x"}},
        // After "--", or after something the parser will refuse, nothing is rewritten.
        {{"--", "-a2", "x"}, {"--", "-a2", "x"}},
        {{"--bogus", "-a2", "x"}, {"--bogus", "-a2", "x"}},
        {{"-z", "-a2", "x"}, {"-z", "-a2", "x"}},
        // Words that are no options are skipped.
        {{"word", "-", "-a2", "x"}, {"word", "-", "--adapter2", "x"}},
    };
    // A real Quorix supplies the option table; the AutoPtr releases the application by its
    // reference count when the test ends.
    Poco::AutoPtr<OptionTableQuorix> app = new OptionTableQuorix;
    Poco::Util::OptionSet set;
    app->define(set);
    for (const auto& c : cases) {
        // The program name is added on both sides, so whole vectors are compared including
        // argv[0]; the printed input labels the failing row.
        EXPECT_EQ(withProgram(c.out), resolveShortOptionPrefixes(set, withProgram(c.in)))
            << ::testing::PrintToString(c.in);
    }
}

// ---- option handlers ----

namespace {

// One command line and what the options make of it. "@" in an argument is replaced by the path of
// a temporary folder holding "img.bin" and "cmds.txt" (lines "alias" and "help").
struct OptionCase {
    // Arguments before expansion; each "@" is replaced by the temporary folder through substitute
    // before parsing.
    std::vector<std::string> args;
    bool frameworkError;   // the option framework refuses the line (exit code 78)
    // Whether the handlers asked the run to end; it, exitCode and err are only compared when the
    // framework accepted the line.
    bool stop;
    // The code the settings carry: 64 for a refused value, 0 for a stop that is not an error such
    // as help, version or a listing.
    int exitCode;
    std::string err;       // standard error, exactly
    std::string check;     // name of the extra check below, or empty
};

// Every row is parsed by a fresh Quorix. The rows show that target and adapter names are matched
// by case ("Dummy" is refused), that the default level is 2 and "-l loud" or "-l Error" leave 2
// while "-l error" gives 1, and that once a handler stops the line, later options, even unknown
// ones like "--bogus", are no longer looked at.
const OptionCase kOptionCases[] = {
    {{}, false, false, 0, "", "defaults"},
    {{"-t", "dummy,jtag=y"}, false, false, 0, "", "dummy-jtag"},
    {{"--target=qmt45279,ak09911"}, false, false, 0, "", "type-unchanged"},
    {{"--target=qmt15215,logfile="}, false, false, 0, "", "type-unchanged"},
    {{"-t", "dummy", "-o", "logfile=x,jtag"}, false, false, 0, "", "target-opt-replaces"},
    {{"-o", "dummy"}, false, false, 0, "", "target-opt-bare-word"},
    {{"-t", "nonexistent"}, false, true, 64, "Target 'nonexistent' unknown. Aborting.\nWrong syntax", ""},
    {{"-t", "Dummy"}, false, true, 64, "Target 'Dummy' unknown. Aborting.\nWrong syntax", ""},
    // Nothing after a stop is looked at.
    {{"-t", "nonexistent", "-a", "bogus"}, false, true, 64,
     "Target 'nonexistent' unknown. Aborting.\nWrong syntax", ""},
    {{"-l", "verbose", "-d"}, false, false, 0, "", "level5-debug"},
    {{"-d", "-l", "info"}, false, false, 0, "", "level3-debug"},
    {{"-l", "loud"}, false, false, 0, "", "level2"},
    {{"-l", "Error"}, false, false, 0, "", "level2"},
    {{"-l", "error"}, false, false, 0, "", "level1"},
    {{"-l", "none"}, false, false, 0, "", "level0"},
    {{"--level=off"}, false, false, 0, "", "level0"},
    {{"-c", "a1", "-c", "", "-c", "b2;c3", "-x", "@/cmds.txt"}, false, false, 0, "", "commands"},
    {{"-x", "@/missing.txt"}, false, true, 64, "Cannot access '@/missing.txt'. Aborting\nWrong syntax", ""},
    {{"-x", "@"}, false, true, 64, "Cannot access '@'. Aborting\nWrong syntax", ""},
    {{"--fw=@/img.bin"}, false, false, 0, "", "fw-defaults"},
    {{"--fw=@/img.bin,verify=n,force=y"}, false, false, 0, "", "fw-noverify-force"},
    {{"-f", "@/img.bin,verify=Y,force=YES"}, false, false, 0, "", "fw-case-sensitive"},
    {{"-fr", "@/img.bin"}, false, false, 0, "", "fw-ram"},
    {{"-fr@/img.bin", "-3", "@/img.bin", "-4@/img.bin"}, false, false, 0, "", "fw-ram-zpu"},
    {{"--fw=@/missing.bin"}, false, true, 64, "Cannot access to '@/missing.bin'. Aborting\nWrong syntax", ""},
    {{"--zpu3=@/img.bin,@/img.bin"}, false, true, 64, "Wrong syntax", ""},
    {{"--fw=verify=y"}, false, true, 64, "Wrong syntax", ""},
    {{"-a", "dummy"}, false, false, 0, "", "adapter"},
    {{"-a2", "dummy"}, false, false, 0, "", "adapter2"},
    {{"-a2dummy", "--i2cslave=dummy"}, false, false, 0, "", "adapter2-i2cslave"},
    {{"-a", "bogus"}, false, true, 64, "Adapter 'bogus' unknown. Aborting.\n", ""},
    {{"-a", "Dummy"}, false, true, 64, "Adapter 'Dummy' unknown. Aborting.\n", ""},
    {{"-a", "dummy,cheetah"}, false, true, 64, "Wrong syntax", ""},
    {{"-a", "speed=100"}, false, true, 64, "Wrong syntax", ""},
    {{"-a", "list", "-t", "nonexistent"}, false, true, 0, "", "listed"},
    {{"--i2cslave=list"}, false, true, 0, "", "listed"},
    {{"-h", "-t", "nonexistent"}, false, true, 0, "", "help"},
    {{"-v", "--bogus"}, false, true, 0, "", "version"},
    {{"--bogus"}, true, false, 0, "", ""},
    {{"-z"}, true, false, 0, "", ""},
    {{"-t"}, true, false, 0, "", ""},
    {{"-t", "dummy", "-t", "dummy"}, true, false, 0, "", ""},
    {{"-a", "dummy", "--adapter=dummy"}, true, false, 0, "", ""},
    {{"--target=="}, true, false, 0, "", ""},
    {{"--target=dummy, = ,x=1"}, true, false, 0, "", ""},
    {{"-dfoo"}, true, false, 0, "", ""},
    {{"--a=dummy"}, true, false, 0, "", ""},  // ambiguous long prefix: adapter, adapter2
};

// Copies the text one character at a time, putting the folder path in place of each "@": with
// folder /tmp/q, "@/img.bin" becomes "/tmp/q/img.bin" and a lone "@" becomes the folder itself;
// text without "@" comes back unchanged.
std::string substitute(const std::string& text, const std::string& dir) {
    std::string out;
    for (char c : text) {
        if (c == '@') {
            out += dir;
        } else {
            out += c;
        }
    }
    return out;
}

// Captures standard output and error so each row can compare its reports exactly; the loop calls
// recapture so each row starts with empty buffers.
class QuorixOptionsTest : public CaptureFixture {};

// The row of quorix's target table that has this name.
const TargetFamily* familyNamed(const char* name) {
    // Looks the name up in quorix's target table and records a non-fatal failure when no row has
    // it, so the comparisons that follow see a null family instead of the test stopping.
    const TargetFamily* family = findTargetFamily(kQuorixTargets, name);
    EXPECT_NE(nullptr, family) << name;
    return family;
}

// Runs the extra expectations named by a row; a name that matches no branch checks nothing. The
// folder is passed so expected paths can be built the way substitute builds them, and out is the
// captured standard output.
void checkExtra(const std::string& check, Quorix& app, const std::string& dir, const std::string& out) {
    const QuorixSettings& s = app.settings();
    if (check == "defaults") {
        EXPECT_EQ(familyNamed("commonksd"), s.targetFamily);
        EXPECT_EQ("commonksd", s.targetName);
        // The rows marked "level2" expect this same value for an unknown level word.
        EXPECT_EQ(2, s.level);
        EXPECT_FALSE(s.debug);
        EXPECT_FALSE(s.force);
        EXPECT_TRUE(s.verify);
        EXPECT_TRUE(s.targetOptions.empty());
        EXPECT_TRUE(s.commands.empty());
        // Without -a the parser builds no adapter; checkAdapterOption may install one later, at
        // the start of the run.
        EXPECT_EQ(nullptr, app.adapter());
    } else if (check == "dummy-jtag") {
        EXPECT_EQ(familyNamed("dummy"), s.targetFamily);
        // The text after the first comma of -t becomes the target options: "dummy,jtag=y" gives
        // the map {jtag: y}.
        EXPECT_EQ((OptionMap{{"jtag", "y"}}), s.targetOptions);
        EXPECT_FALSE(s.debug);  // read at the start of the run
    } else if (check == "type-unchanged") {
        // Both rows that reach this branch are accepted without a report or stop, yet the family
        // stays at the default commonksd.
        EXPECT_EQ(familyNamed("commonksd"), s.targetFamily);
    } else if (check == "target-opt-replaces") {
        EXPECT_EQ(familyNamed("dummy"), s.targetFamily);
        // -o replaces the options given with -t instead of merging: "logfile=x,jtag" leaves only
        // logfile=x, and the bare word jtag adds no entry.
        EXPECT_EQ((OptionMap{{"logfile", "x"}}), s.targetOptions);
    } else if (check == "target-opt-bare-word") {
        // A bare word given to -o does not select a target: the family stays at the default.
        EXPECT_EQ(familyNamed("commonksd"), s.targetFamily);
    } else if (check == "level5-debug") {
        // "-l verbose" gives 5 and -d sets debug in either order; the level3-debug row has -d
        // before -l.
        EXPECT_EQ(5, s.level);
        EXPECT_TRUE(s.debug);
    } else if (check == "level3-debug") {
        EXPECT_EQ(3, s.level);
        EXPECT_TRUE(s.debug);
    } else if (check == "level2") {
        EXPECT_EQ(2, s.level);
    } else if (check == "level1") {
        EXPECT_EQ(1, s.level);
    } else if (check == "level0") {
        EXPECT_EQ(0, s.level);
    } else if (check == "commands") {
        // Commands keep the order of the line: each -c adds one entry, an empty -c adds none,
        // "b2;c3" stays a single entry, and -x appends the lines of the file with the comment and
        // blank lines dropped and the spaces around "  help  " trimmed.
        EXPECT_EQ((std::vector<std::string>{"a1", "b2;c3", "alias", "help"}), s.commands);
    } else if (check == "fw-defaults") {
        // The flash image path is stored with the folder expanded; verify defaults to on and force
        // to off.
        EXPECT_EQ(dir + "/img.bin", s.fwPath);
        EXPECT_TRUE(s.verify);
        EXPECT_FALSE(s.force);
    } else if (check == "fw-noverify-force") {
        EXPECT_FALSE(s.verify);
        EXPECT_TRUE(s.force);
    } else if (check == "fw-case-sensitive") {
        // Only lower-case "y" means yes: "verify=Y" turns verify off and "force=YES" leaves force
        // off.
        EXPECT_FALSE(s.verify);
        EXPECT_FALSE(s.force);
    } else if (check == "fw-ram") {
        EXPECT_EQ(dir + "/img.bin", s.fwRamPath);
        // -fr fills only the RAM image path; the flash image path stays empty.
        EXPECT_EQ("", s.fwPath);
    } else if (check == "fw-ram-zpu") {
        EXPECT_EQ(dir + "/img.bin", s.fwRamPath);
        EXPECT_EQ(dir + "/img.bin", s.zpu3Path);
        EXPECT_EQ(dir + "/img.bin", s.zpu4Path);
    } else if (check == "adapter") {
        ASSERT_NE(nullptr, app.adapter());
        EXPECT_NE(nullptr, dynamic_cast<HostAdapterClientDummy*>(app.adapter()));
        // The dummy adapter client is built while parsing but not opened.
        EXPECT_FALSE(app.adapter()->opened());  // opened at the start of the run only
    } else if (check == "adapter2") {
        // -a2 fills only the second adapter slot; the first stays empty.
        EXPECT_EQ(nullptr, app.adapter());
        EXPECT_NE(nullptr, app.adapter2());
    } else if (check == "adapter2-i2cslave") {
        EXPECT_NE(nullptr, app.adapter2());
        EXPECT_NE(nullptr, app.i2cslave());
    } else if (check == "listed") {
        // The listing must begin the standard output at position 0, not merely appear somewhere in
        // it.
        EXPECT_EQ(0u, out.find("Connected host adapters:\n"
                               " (warning: only Cheetah adapters are listed for the time being)\n"))
            << out;
    } else if (check == "help") {
        // Help text may appear anywhere in the output; the usage lines of the two-letter short
        // names -a2 and -fr must be listed.
        EXPECT_NE(std::string::npos, out.find("A command line interface tool to control QELN devices."));
        EXPECT_NE(std::string::npos, out.find("-a2name[,opt[=val][,...]], --adapter2=name[,opt[=val][,...]]"));
        EXPECT_NE(std::string::npos, out.find("-frimage_path, --fw_ram=image_path"));
    } else if (check == "version") {
        // The version line must open the output.
        EXPECT_EQ(0u, out.find("quorix 3.9.17-dev\n")) << out;
    }
}

}  // namespace

// Writes the two files the "@" rows need, then for each row expands "@", parses with a fresh
// Quorix and compares; a Poco exception marks a framework refusal and ends that row's checks.
TEST_F(QuorixOptionsTest, EachCommandLineGivesItsSettingsAndReports) {
    TempDir dir;
    qeltest::writeFile(dir.file("img.bin"), "\x01\x02");
    // A comment line, two commands and a blank line; the "commands" row expects only "alias" and
    // "help" from this file.
    qeltest::writeFile(dir.file("cmds.txt"), "# two commands\nalias\n\n  help  \n");
    for (const OptionCase& c : kOptionCases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(substitute(a, dir.path()));
        // Empties the captured streams so each row sees only its own reports.
        recapture();
        Poco::AutoPtr<Quorix> app = new Quorix;
        bool frameworkError = false;
        try {
            // Poco::Exception covers the framework's refusals, such as an unknown or ambiguous
            // option, a missing argument or a repeated option; any other exception type would end
            // the test.
            app->parseCommandLine(withProgram(args));
        } catch (const Poco::Exception&) {
            frameworkError = true;
        }
        const std::string out = capturedOut();
        const std::string err = capturedErr();
        const std::string label = ::testing::PrintToString(args);
        EXPECT_EQ(c.frameworkError, frameworkError) << label;
        if (c.frameworkError) continue;
        EXPECT_EQ(c.stop, app->settings().stop) << label;
        EXPECT_EQ(c.exitCode, app->settings().exitCode) << label;
        // The expected error text is expanded as well, since the reports quote the path as given.
        EXPECT_EQ(substitute(c.err, dir.path()), err) << label;
        if (!c.check.empty()) {
            SCOPED_TRACE(label);
            checkExtra(c.check, *app, dir.path(), out);
        }
    }
}

// ---- the adapter check at the start of the run ----

TEST_F(QuorixOptionsTest, TargetsOnTheirOwnPortGetTheDummyAdapter) {
    // needsAdapter marks targets that have no port of their own and must be given -a; the others
    // get a dummy adapter from the check.
    const struct {
        const char* target;
        bool needsAdapter;
    } cases[] = {
        {"commonksd", false}, {"ksdwrapqmt75xxx", false}, {"ksdwrapper", false},
        {"ksdwrapqmt45273", false}, {"ksdwrapqmt45x79", false}, {"ksdwrapqmt15xxx", false},
        {"rvk", false},
        {"dummy", true}, {"dummycmodel", true}, {"qmt15215", true}, {"sarvik+", true},
        {"quesselksd", true}, {"qmt45279", true}, {"qmt45379", true}, {"qmt45273", true},
        {"qmt45254", true}, {"qmt45251", true}, {"qmt45235", true}, {"tesnol", true},
        {"brimelplus", true}, {"qmt45258", true}, {"brimel253velsync", true}, {"chre", true},
    };
    for (const auto& c : cases) {
        recapture();
        {
            Poco::AutoPtr<Quorix> app = new Quorix;
            // No -a is given, so checkAdapterOption alone decides whether an adapter is needed.
            app->parseCommandLine(withProgram({"-t", c.target}));
            // For a target needing an adapter, the check reports the missing option and returns 64
            // with no adapter set; otherwise it installs a dummy adapter and returns 0.
            const int rc = app->checkAdapterOption();
            const std::string err = capturedErr();
            if (c.needsAdapter) {
                EXPECT_EQ(64, rc) << c.target;
                EXPECT_EQ("Required option not specified: adapter\n", err) << c.target;
                EXPECT_EQ(nullptr, app->adapter()) << c.target;
            } else {
                EXPECT_EQ(0, rc) << c.target;
                EXPECT_EQ("", err) << c.target;
                EXPECT_NE(nullptr, dynamic_cast<HostAdapterClientDummy*>(app->adapter())) << c.target;
            }
        }
        // A given adapter is kept as it is.
        Poco::AutoPtr<Quorix> given = new Quorix;
        // A second Quorix in the same pass checks that an adapter given by -a is kept: the pointer
        // before and after the check is the same, whether or not the target needs one.
        given->parseCommandLine(withProgram({"-t", c.target, "-a", "dummy"}));
        HostAdapterClient* before = given->adapter();
        EXPECT_EQ(0, given->checkAdapterOption()) << c.target;
        EXPECT_EQ(before, given->adapter()) << c.target;
    }
}

// ---- target factory ----

TEST(TargetFactory, EveryNameBuildsItsClientOrSaysItIsNotInThisBuild) {
    // One dummy adapter serves every built client; the clients store its address, which the checks
    // compare.
    HostAdapterClientDummy adapter;
    const std::vector<std::string> names = targetNames(kQuorixTargets);
    // Adding or removing a name in kQuorixTargets changes this count and the maps below.
    ASSERT_EQ(60u, names.size());
    // The families this build holds, the client class each of their names builds, and the chip
    // build that client drives (empty: a client with one build only).
    struct Built {
        std::type_index type;
        std::string chip;
    };
    // Keyed by family pointer, so every name that resolves to one of these families must build the
    // same client class and chip build; the 9-axis builds are spelt with a capital Q.
    const std::map<const TargetFamily*, Built> built = {
        {familyNamed("dummy"), {typeid(DeviceClientDummy), ""}},
        {familyNamed("qmt45254"), {typeid(DeviceClientImu6), "qmt45254"}},
        {familyNamed("qmt45251"), {typeid(DeviceClientImu6), "qmt45251"}},
        {familyNamed("qmt450xx"), {typeid(DeviceClientImu6), "qmt450xx"}},
        {familyNamed("qat45295"), {typeid(DeviceClientImu6), "qat45295"}},
        {familyNamed("qmt45258"), {typeid(DeviceClientImu6), "qmt45258"}},
        {familyNamed("qmt45253"), {typeid(DeviceClientImu6), "qmt45253"}},
        {familyNamed("qmt45235"), {typeid(DeviceClientImu6), "qmt45235"}},
        {familyNamed("qmt45279"), {typeid(DeviceClientImu9), "Qmt45279"}},
        {familyNamed("qmt45379"), {typeid(DeviceClientImu9), "Qmt45379"}},
        {familyNamed("qmt45273"), {typeid(DeviceClientImu9), "Qmt45273"}},
        {familyNamed("qmt15215"), {typeid(DeviceClientQmt15xxx), "qmt15215"}},
        {familyNamed("qmt15205"), {typeid(DeviceClientQmt15xxx), "qmt15205"}},
        {familyNamed("quesselksd"), {typeid(DeviceClientQuesselKSD), "quesselksd"}}};
    // Reads the chip build from the place each client kind keeps it: the 6-axis driver's build,
    // the 9-axis device state's variant, or the hub client's build; any other client gives an
    // empty string, which matches the entries with no chip.
    const auto chipOf = [](DeviceClient& client) -> std::string {
        if (auto* imu6 = dynamic_cast<DeviceClientImu6*>(&client)) return imu6->imu6().driver.build->name;
        if (auto* imu9 = dynamic_cast<DeviceClientImu9*>(&client)) return imu9->deviceObject().state.variant->name;
        if (auto* hub = dynamic_cast<DeviceClientQmt15xxx*>(&client)) return hub->build().name;
        return "";
    };
    // Each name is sorted in this order: a family in built, then chre, then a firmware board, and
    // otherwise the factory must refuse it.
    for (const std::string& name : names) {
        TargetSpec spec;
        spec.name = name;
        spec.family = findTargetFamily(kQuorixTargets, name);
        spec.adapter = &adapter;
        spec.transports = &hostDeviceTransports();
        const auto expected = built.find(spec.family);
        if (expected != built.end()) {
            EXPECT_TRUE(isTargetAvailable(spec.family));
            std::unique_ptr<DeviceClient> client = createDeviceClient(spec);
            ASSERT_NE(nullptr, client) << spec.name;
            // typeid of the dereferenced client gives its dynamic class, so a subclass of the
            // expected client would not match.
            EXPECT_EQ(expected->second.type, std::type_index(typeid(*client))) << spec.name;
            EXPECT_EQ(expected->second.chip, chipOf(*client)) << spec.name;
            EXPECT_EQ(&adapter, client->adapter) << spec.name;
            continue;
        }
        if (spec.family == familyNamed("chre")) {
            // The hub client opens its own adapters: it is given none.
            std::unique_ptr<DeviceClient> client = createDeviceClient(spec);
            ASSERT_NE(nullptr, client) << spec.name;
            EXPECT_EQ(typeid(DeviceClientChre), typeid(*client)) << spec.name;
            EXPECT_EQ(nullptr, client->adapter) << spec.name;
            continue;
        }
        // The motion-driver firmware boards on a port of their own: built, the port not opened.
        const std::map<const TargetFamily*, std::type_index> firmware = {
            {familyNamed("commonksd"), typeid(DeviceClientCommonKsd)},
            {familyNamed("rvk"), typeid(DeviceClientRvk)},
            {familyNamed("ksdwrapper"), typeid(DeviceClientKsdWrapQmt45xxx)},
            {familyNamed("ksdwrapqmt45273"), typeid(DeviceClientKsdWrapQmt45273)},
            {familyNamed("ksdwrapqmt45x79"), typeid(DeviceClientKsdWrapQmt45x79)},
            {familyNamed("ksdwrapqmt15xxx"), typeid(DeviceClientKsdWrapQmt15xxx)}};
        // These boards are built without the shared adapter: the client's adapter pointer must
        // stay null.
        const auto board = firmware.find(spec.family);
        if (board != firmware.end()) {
            EXPECT_TRUE(isTargetAvailable(spec.family)) << spec.name;
            std::unique_ptr<DeviceClient> client = createDeviceClient(spec);
            ASSERT_NE(nullptr, client) << spec.name;
            EXPECT_EQ(board->second, std::type_index(typeid(*client))) << spec.name;
            EXPECT_EQ(nullptr, client->adapter) << spec.name;
            continue;
        }
        // Any remaining family must report itself unavailable, and createDeviceClient must throw
        // std::runtime_error with exactly this text; returning a client counts as a failure.
        EXPECT_FALSE(isTargetAvailable(spec.family)) << spec.name;
        try {
            createDeviceClient(spec);
            ADD_FAILURE() << spec.name << " built a client";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ("Target '" + spec.name + "' is not available in this build", std::string(e.what()));
        }
    }
    // A null family is never available.
    EXPECT_FALSE(isTargetAvailable(nullptr));
}

// qmt45235's client gets the auxiliary compass of its options and the "adapter2" client; the other
// 6-axis clients get neither.
TEST(TargetFactory, Qmt45235GetsItsCompassAndTheSecondAdapter) {
    HostAdapterClientDummy adapter;
    HostAdapterClientDummy adapter2;
    // Expected driver fields: "0x0d" and "0c" both parse as hexadecimal, giving 0x0D and 0x0C;
    // kovrada+ gets no second adapter and so no secondary bus, qmt45235velsync without options
    // still gets one, and qmt45254 ignores both options and the second adapter.
    const struct {
        const char* target;
        OptionMap options;
        HostAdapterClient* second;
        uint8_t id, address, hasSecondary;
    } cases[] = {
        {"qmt45235", {{"auxcompass", "ak09912"}, {"auxcompassaddr", "0x0d"}}, &adapter2, 36, 0x0D, 1},
        {"kovrada+", {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0c"}}, nullptr, 35, 0x0C, 0},
        {"qmt45235velsync", {}, &adapter2, 0, 0, 1},
        {"qmt45254", {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0c"}}, &adapter2, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        TargetSpec spec;
        spec.name = c.target;
        spec.family = findTargetFamily(kQuorixTargets, c.target);
        spec.options = c.options;
        spec.adapter = &adapter;
        // adapter2 may be null; the factory must cope with that, as in the kovrada+ row.
        spec.adapter2 = c.second;
        std::unique_ptr<DeviceClient> client = createDeviceClient(spec);
        auto* imu6 = dynamic_cast<DeviceClientImu6*>(client.get());
        ASSERT_NE(nullptr, imu6);
        // The C driver state inside the client; compass id, address and secondary flag are read
        // straight from it.
        const qel_imu6& s = imu6->imu6().driver;
        EXPECT_EQ(c.id, s.compass_id);
        EXPECT_EQ(c.address, s.compass_addr);
        EXPECT_EQ(c.hasSecondary, s.has_secondary);
        if (c.hasSecondary) {
            // The secondary bus must use the serial-interface context of the adapter passed as
            // adapter2, not that of the main adapter.
            EXPECT_EQ(adapter2.serif.context, s.sec_context);
        }
    }
}

// Force and verify are set opposite to each other in each pass; the hub client stores them as the
// numbers 1 and 0.
TEST(TargetFactory, HubClientsTakeForceAndVerifyOfTheFwOption) {
    HostAdapterClientDummy adapter;
    for (const char* name : {"qmt15215", "qmt15205", "sarvik+", "quesselksd"}) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(std::string(name) + (force ? " force" : " compare first"));
            TargetSpec spec;
            spec.name = name;
            spec.family = findTargetFamily(kQuorixTargets, name);
            spec.adapter = &adapter;
            spec.force = force;
            spec.verify = !force;
            std::unique_ptr<DeviceClient> client = createDeviceClient(spec);
            auto* hub = dynamic_cast<DeviceClientQmt15xxx*>(client.get());
            ASSERT_NE(nullptr, hub);
            EXPECT_EQ(force ? 1 : 0, hub->force);
            EXPECT_EQ(force ? 0 : 1, hub->verify);
        }
    }
}

TEST(TargetFactory, TextHubClientDrivesTheTextDeviceAndKeepsTheHubObject) {
    HostAdapterClientDummy adapter;
    TargetSpec spec;
    spec.name = "quesselksd";
    spec.family = findTargetFamily(kQuorixTargets, spec.name);
    spec.adapter = &adapter;
    std::unique_ptr<DeviceClient> client = createDeviceClient(spec);
    auto* text = dynamic_cast<DeviceClientQuesselKSD*>(client.get());
    ASSERT_NE(nullptr, text);
    // The client's generic device pointer must point at the text-device object the client itself
    // owns.
    EXPECT_EQ(&text->quessel().device, client->device);
    EXPECT_EQ(&kDeviceQuesselKsdRoutines, client->device->vt);
    EXPECT_EQ(1u, text->quessel().hub.m0_debug) << "the factory starts the M0 in debug mode";
    // One record of the chip's bank and FIFO selection for both driver states.
    EXPECT_EQ(text->hub().drv.select, text->quessel().hub.drv.select);
}

namespace {

// Messages caught by recordWarning; cleared at the start of each case.
std::vector<std::string> g_warnings;

// Formats the message into 256 bytes, so a longer text is cut, and puts the level number in front,
// as the leading "2 " of the expected texts; the return value 0 is given for each message.
int recordWarning(int level, const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    g_warnings.push_back(std::to_string(level) + " " + text);
    return 0;
}

}  // namespace

TEST(TargetFactory, AuxiliaryCompassWarningsAreLogged) {
    const struct {
        const char* target;
        OptionMap options;
        int kind;
        int address;
        std::vector<std::string> warnings;
    } cases[] = {
        {"qmt45235", {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0x0d"}}, 1, 0x0D, {}},
        {"qmt45235", {{"auxcompass", "ak09911"}, {"auxcompassaddr", "zz"}}, 1, 14,
         {"2 Cannot successfuly parse value of 'auxcompassaddr' option. Default value will be used: 0x0e"}},
        {"qmt45279", {{"auxcompass", "ak09916"}, {"auxcompassaddr", "0x0e"}}, 0, 14,
         {"2 Unkown value for 'auxcompass' option. Ignored."}},
        {"qmt45279", {}, 0, 12, {}},
        {"dummy", {{"auxcompass", "ak09911"}}, 0, 0, {}},
    };
    // Sends messages to recordWarning for the loop; the last line turns them off again with a null
    // handler so later tests log nothing here.
    qel_msg_setup(QEL_MSG_LEVEL_WARNING, recordWarning);
    for (const auto& c : cases) {
        g_warnings.clear();
        TargetSpec spec;
        spec.family = familyNamed(c.target);
        spec.options = c.options;
        // For example "zz" as address does not parse, so 0x0e (14) is used with a warning; an
        // unknown compass name gives kind 0 with a warning; qmt45279 without options gives address
        // 12; the dummy family gives 0 and 0 with no warning.
        const AuxCompass compass = auxCompassOf(spec);
        EXPECT_EQ(c.kind, compass.kind) << c.target;
        EXPECT_EQ(c.address, compass.address) << c.target;
        EXPECT_EQ(c.warnings, g_warnings) << c.target;
    }
    qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr);
}

// The command-line options of quorix and their handlers.
#include "quorix/quorix.h"

#include <Poco/File.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <Poco/Util/OptionSet.h>

#include <cstdio>
#include <iostream>

#include "adapters/core/adapter_list.h"
#include "adapters/core/host_adapter_client.h"
#include "adapters/core/host_adapter_factory.h"
#include "console/command_file.h"
#include "console/console_session.h"
#include "console/short_options.h"
#include "console/exit_codes.h"
#include "quorix/target_table.h"
#include "quorix/version.h"

using Poco::Util::Option;
using Poco::Util::OptionCallback;
using Poco::Util::OptionSet;

namespace {

// Usage line given to the help formatter; it is printed only by printHelp.
const char* const kUsage =
    "--target=target_name[,opt] --adapter=adapter_name[,opt[,...]] [--fw=fw_path[,opt]] "
    "[--zpu3=zpu3_image_path] [--zpu4=zpu4_image_path] [-c'command1 [arg]'] [-c'... [...]]' "
    "[-x'execute_file']";
const char* const kHeader = "A command line interface tool to control QELN devices.";

const char* const kLevelHelp =
    "set level for debug messages\n"
    "Possible value for level: off, error, warning, info, verbose, debug\n"
    "Default value is warning\n";

const char* const kTargetOptHelp =
    "set additionnal specific option for target\n"
    "See '--target' for available options. Can be repeated\n";

const char* const kDebugHelp =
    "block programm execution at device setup to allow attach a debugger\n"
    "Also enable message at 'debug' level";

const char* const kAdapterHelp =
    "selects adapter (optional).\n"
    "Possible adapters are:\n"
    " - aardvarki2c (options: speed=<speed-khz>, addr=<addr-hex>)\n"
    " - cheetah     (options: speed=<speed-khz>, uid=<uid>)\n"
    " - spibridge   (options: port=<com-port>)\n"
    " - ft4222spi   (options: speed=<speed-khz>)\n"
    " - nucleo      (options: port=<com_port_val>)\n"
    "Special value:\n"
    " - list (will list all connected adapter and exit)\n";

const char* const kAdapter2Help =
    "selects secondary adapter.\n"
    "Secondary adapter is used for OIS testing.\n"
    "See --adapter help for valid arguments\n";

const char* const kI2cSlaveHelp =
    "selects i2cslave mode adapter.\n"
    "Used for recieving data.\n"
    "See --adapter help for valid arguments\n";

const char* const kFwHelp =
    "requests to load FW file to target FLASH memory. \n"
    "Depending on selected target, this may have no effect.\n"
    "Options:\n"
    " - force=y|n - force loading even if identical (default: no)\n"
    " - verify=y|n - perform or skip verification (default: yes)\n";

const char* const kFwRamHelp =
    "requests to load FW file to target RAM memory\n"
    "(depending on selected target, this may have no effect)\n";
const char* const kZpu3Help =
    "requests to load ZPU3 FW file to target memory\n"
    "(depending on selected target, this may have no effect)\n";
const char* const kZpu4Help =
    "requests to load ZPU4 FW file to target memory\n"
    "(depending on selected target, this may have no effect)\n";

// Words of the level option. The help names the lowest level "off"; "none" means the same.
struct LevelWord {
    const char* word;
    int level;
};
// Searched in order and the first match wins. Any word not in this table, such as "warn", leaves
// the level unchanged and raises no error.
const LevelWord kLevelWords[] = {
    {"none", 0}, {"off", 0},     {"error", 1}, {"warning", 2},
    {"info", 3}, {"verbose", 4}, {"debug", 5},
};

// Printed under the version line by printVersion.
const char* const kVersionNotice = "Motion-sensor bring-up console for Linux.";

// The help of "--target": the default, then every family's lines in the order of the table.
const std::string& quorixTargetHelp() {
    // A function-local static builds the text once. It also keeps the c_str pointer stored in the
    // static option table valid for the whole program.
    static const std::string help = targetOptionHelp(kDefaultTargetName, kQuorixTargets);
    return help;
}

}  // namespace

// The base options are added first, then one Poco Option per row of the table below.
void Quorix::defineOptions(OptionSet& options) {
    Application::defineOptions(options);

    // In the order the help lists them.
    struct OptionRow {
        const char* name;
        const char* shortName;
        const char* help;
        const char* argument;  // null: the option takes no argument
        bool repeatable;
        void (Quorix::*handler)(const std::string&, const std::string&);
    };
    // Several rows share one handler, which tells them apart by the full option name it receives;
    // for example target and target-opt both go to handleTargetOption.
    static const OptionRow kOptions[] = {
        {"help", "h", "displays help information on command line arguments\n",
         nullptr, false, &Quorix::printHelp},
        {"version", "v", "outputs version information and exits\n",
         nullptr, false, &Quorix::printVersion},
        {"level", "l", kLevelHelp, "level", false, &Quorix::handleLevelOption},
        {"target", "t", quorixTargetHelp().c_str(), "name[,opt[=val][,...]]", false,
         &Quorix::handleTargetOption},
        {"target-opt", "o", kTargetOptHelp, "opt[=val][,...]", true, &Quorix::handleTargetOption},
        {"debug", "d", kDebugHelp, nullptr, false, &Quorix::handleDebugOption},
        {"adapter", "a", kAdapterHelp,
         "name[,opt[=val][,...]]", false, &Quorix::handleAdapterOption},
        {"adapter2", "a2", kAdapter2Help,
         "name[,opt[=val][,...]]", false, &Quorix::handleAdapterOption},
        {"i2cslave", "i2cslave", kI2cSlaveHelp,
         "name[,opt[=val][,...]]", false, &Quorix::handleAdapterOption},
        {"command", "c", "execute command\n",
         "'command [arg]'", true, &Quorix::handleCommandOption},
        {"xfile", "x", "read and execute commands from file\n",
         "file", false, &Quorix::handleExecuteFileOption},
        {"fw", "f", kFwHelp, "image_path[,opt[=val][,...]", false, &Quorix::handleFirmwareOption},
        {"fw_ram", "fr", kFwRamHelp, "image_path", false, &Quorix::handleFirmwareOption},
        {"zpu3", "3", kZpu3Help, "image_path", false, &Quorix::handleFirmwareOption},
        {"zpu4", "4", kZpu4Help, "image_path", false, &Quorix::handleFirmwareOption},
    };
    for (const OptionRow& row : kOptions) {
        Option option(row.name, row.shortName, row.help);
        // No option is required by the framework. A missing adapter is handled at run start by
        // checkAdapterOption, which depends on the chosen target.
        option.required(false).repeatable(row.repeatable);
        if (row.argument != nullptr) option.argument(row.argument);
        // Each callback is bound to this object, so the handlers write straight into settings_ and
        // the adapter slots.
        option.callback(OptionCallback<Quorix>(this, row.handler));
        options.addOption(option);
    }
}

// A separate OptionSet is built only to rewrite the arguments. init then processes the result,
// calling the handlers in command-line order.
void Quorix::parseCommandLine(const std::vector<std::string>& args) {
    OptionSet definitions;
    defineOptions(definitions);
    init(resolveShortOptionPrefixes(definitions, args));
}

// argv[0] is kept as the first element, matching the args[0] rule of the vector overload.
void Quorix::parseCommandLine(int argc, char** argv) {
    parseCommandLine(std::vector<std::string>(argv, argv + argc));
}

// stop is set while exitCode stays 0, so mainBody returns 0 right after the help is shown.
void Quorix::printHelp(const std::string&, const std::string&) {
    settings_.stop = true;
    Poco::Util::HelpFormatter formatter(options());
    formatter.setCommand(commandName());
    formatter.setUsage(kUsage);
    formatter.setHeader(kHeader);
    formatter.setIndent(8);
    formatter.setUnixStyle(true);
    formatter.format(std::cout);
    std::cout.flush();
    // Options after --help are not handled, so for example a later unknown adapter cannot change
    // the exit code.
    stopOptionsProcessing();
}

void Quorix::printVersion(const std::string&, const std::string&) {
    settings_.stop = true;
    std::printf("quorix %s\n", kQuorixVersion);
    std::printf("%s\n", kVersionNotice);
    std::fflush(stdout);
    stopOptionsProcessing();
}

// For example, "-l info" sets level 3. An unknown word is silently ignored and keeps the previous
// level (2 by default).
void Quorix::handleLevelOption(const std::string&, const std::string& value) {
    for (const LevelWord& w : kLevelWords) {
        if (value == w.word) {
            settings_.level = w.level;
            return;
        }
    }
}

// Sets level 5, the value of "debug" in kLevelWords. Options run in order, so "--debug
// --level=warning" ends at level 2 while the hook stays enabled.
void Quorix::handleDebugOption(const std::string&, const std::string&) {
    settings_.level = 5;
    settings_.debug = true;
}

// Sub-options of both target and target-opt are merged into targetOptions. Only "target" with
// exactly one bare word changes the target: "--target=X,foo=1" adds foo and selects X, while
// "--target-opt=jtag" only adds jtag.
void Quorix::handleTargetOption(const std::string& name, const std::string& value) {
    std::vector<std::string> words;
    parseOptionSpec(value, words, settings_.targetOptions);
    if (name != "target" || words.size() != 1) {
        return;  // no single bare word: the target stays as it was
    }
    if (const TargetFamily* family = findTargetFamily(kQuorixTargets, words[0])) {
        settings_.targetFamily = family;
        settings_.targetName = words[0];
    } else {
        std::fprintf(stderr, "Target '%s' unknown. Aborting.\n", words[0].c_str());
        // An unknown target ends option processing with the usage exit code; the default target
        // stays recorded.
        wrongSyntax();
    }
}

// Any name other than the two below maps to the primary slot, including the "adapter" that
// checkAdapterOption passes.
std::unique_ptr<HostAdapterClient>& Quorix::adapterSlot(const std::string& optionName) {
    if (optionName == "adapter2") {
        return adapter2_;
    }
    if (optionName == "i2cslave") {
        return i2cslave_;
    }
    return adapter_;
}

// Zero bare words and two or more both fail. In either case wrongSyntax has already stopped option
// processing when false comes back.
bool Quorix::parseSingleWordSpec(const std::string& value, std::string& word, OptionMap& options) {
    std::vector<std::string> words;
    parseOptionSpec(value, words, options);
    if (words.size() != 1) {
        wrongSyntax();
        return false;
    }
    word = words[0];
    return true;
}

void Quorix::handleAdapterOption(const std::string& name, const std::string& value) {
    std::string word;
    OptionMap options;
    if (!parseSingleWordSpec(value, word, options)) {
        return;
    }
    // "list" prints the adapters and ends processing with exit code 0.
    if (word == "list") {
        listAdapters();
        settings_.stop = true;
        stopOptionsProcessing();
        return;
    }
    // Only the i2cslave option's Aardvark may act as I2C slave.
    std::unique_ptr<HostAdapterClient> client(name == "i2cslave" ? createI2cSlaveAdapterClient(word, options)
                                                                 : createHostAdapterClient(word, options));
    // A name the factory does not build is reported without the "Wrong syntax" line but gives the
    // same usage exit code.
    if (!client) {
        std::fprintf(stderr, "Adapter '%s' unknown. Aborting.\n", word.c_str());
        settings_.stop = true;
        settings_.exitCode = kExitUsage;
        stopOptionsProcessing();
        return;
    }
    // The earlier client of this option goes; nothing else holds it.
    adapterSlot(name) = std::move(client);
}

// An empty -c value is skipped, so it never reaches executeCommandLine.
void Quorix::handleCommandOption(const std::string&, const std::string& value) {
    if (!value.empty()) {
        settings_.commands.push_back(value);
    }
}

void Quorix::handleExecuteFileOption(const std::string&, const std::string& value) {
    // The file's commands are appended to the same list as -c values, so for example "-c a -x f -c
    // b" runs a, then the lines of f, then b.
    switch (readCommandFile(value, settings_.commands)) {
    case CommandFileRead::Read:
        return;
    case CommandFileRead::Inaccessible:
        std::fprintf(stderr, "Cannot access '%s'. Aborting\n", value.c_str());
        break;
    case CommandFileRead::TooLarge:
        std::fprintf(stderr, "Cannot read file '%s': a command file holds at most %zu bytes. Aborting\n",
                     value.c_str(), kMaxCommandFileBytes);
        break;
    }
    // Both failure cases fall through to here and end option processing with the usage exit code.
    wrongSyntax();
}

void Quorix::handleFirmwareOption(const std::string& name, const std::string& value) {
    std::string path;
    OptionMap options;
    if (!parseSingleWordSpec(value, path, options)) {
        return;
    }
    // The path is checked when the option is parsed, so a missing image stops the run before any
    // adapter is opened.
    if (!Poco::File(path).exists()) {
        std::fprintf(stderr, "Cannot access to '%s'. Aborting\n", path.c_str());
        wrongSyntax();
        return;
    }
    if (name == "fw") {
        settings_.fwPath = path;
        // force is reassigned from each --fw spec. verify changes only when the spec names it, so
        // otherwise it keeps its default of true.
        settings_.force = isOptionTrue(options, "force");
        if (options.count("verify") != 0) {
            settings_.verify = isOptionTrue(options, "verify");
        }
    } else if (name == "fw_ram") {
        settings_.fwRamPath = path;
    } else if (name == "zpu3") {
        settings_.zpu3Path = path;
    } else if (name == "zpu4") {
        settings_.zpu4Path = path;
    }
}

// Setting stop with exitCode kExitUsage makes mainBody return that code at once.
// stopOptionsProcessing skips every later option.
void Quorix::wrongSyntax() {
    std::fputs("Wrong syntax", stderr);
    std::fflush(stderr);
    settings_.stop = true;
    settings_.exitCode = kExitUsage;
    stopOptionsProcessing();
}

void Quorix::listAdapters() {
    ::listAdapters(std::cout);
}

// An existing primary adapter is always accepted. With none, a target family that needs one gives
// the usage code; any other target gets the "dummy" adapter through the normal option handler, as
// if "--adapter=dummy" had been given.
int Quorix::checkAdapterOption() {
    if (adapter_) {
        return 0;
    }
    if (settings_.targetFamily->needsAdapter) {
        std::fputs("Required option not specified: adapter\n", stderr);
        return kExitUsage;
    }
    handleAdapterOption("adapter", "dummy");
    return 0;
}

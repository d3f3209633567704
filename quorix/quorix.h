#pragma once
// The quorix application: its command-line options, the start-up that runs one console session on
// the chosen target and adapter, the command list and prompt, and the shut-down.
#include <Poco/Util/Application.h>

#include <memory>
#include <string>
#include <vector>

#include "console/debugger_prompt.h"
#include "console/device_poller.h"
#include "console/poll_error_exit.h"
#include "console/option_spec.h"
#include "device/device_client.h"

class HostAdapterClient;
struct TargetFamily;
struct TargetSpec;

// What the options set, read by the run.
struct QuorixSettings {
    QuorixSettings();

    bool stop = false;       // an option handler ended the option processing
    int exitCode = 0;        // kExitUsage after a wrong option value
    bool debug = false;      // attach-debugger hook during set-up
    const TargetFamily* targetFamily;  // the family of targetName
    std::string targetName;  // commonksd by default
    OptionMap targetOptions;
    int level = 2;           // message level, QEL_MSG_LEVEL_WARNING by default
    bool force = false;      // image loading: load even when identical
    bool verify = true;      // image loading: verify
    std::vector<std::string> commands;  // from the command and xfile options, in order
    std::string fwPath;
    std::string fwRamPath;
    std::string zpu3Path;
    std::string zpu4Path;
};

class Quorix : public Poco::Util::Application {
public:
    Quorix();
    ~Quorix() override;

    // Parses the command line (args[0] is the program), running the option handlers in order.
    // Throws Poco::Exception for what the option framework rejects.
    void parseCommandLine(const std::vector<std::string>& args);
    void parseCommandLine(int argc, char** argv);

    // Option handlers, called with the option's full name and its value.
    void printHelp(const std::string& name, const std::string& value);
    void printVersion(const std::string& name, const std::string& value);
    void handleLevelOption(const std::string& name, const std::string& value);
    void handleDebugOption(const std::string& name, const std::string& value);
    void handleTargetOption(const std::string& name, const std::string& value);
    void handleAdapterOption(const std::string& name, const std::string& value);
    void handleCommandOption(const std::string& name, const std::string& value);
    void handleExecuteFileOption(const std::string& name, const std::string& value);
    void handleFirmwareOption(const std::string& name, const std::string& value);
    // "Wrong syntax": stop with exit code 64.
    void wrongSyntax();
    // The connected host adapters, on standard output.
    void listAdapters();

    // Run start: a target that needs an adapter client and has none gives 64; the targets with a
    // port of their own get the dummy adapter.
    int checkAdapterOption();

    // The whole run after the options; returns the exit code.
    int mainBody();

    // After a set-up failure (reported by the session, which has also called the debugger hook
    // when the debug flag is set): cleans the device up.
    void onSetupFailure(DeviceClient& client);

    const QuorixSettings& settings() const { return settings_; }
    HostAdapterClient* adapter() const { return adapter_.get(); }
    HostAdapterClient* adapter2() const { return adapter2_.get(); }
    HostAdapterClient* i2cslave() const { return i2cslave_.get(); }

protected:
    void defineOptions(Poco::Util::OptionSet& options) override;
    // Runs mainBody; an exception escaping it is reported and gives 1.
    int main(const std::vector<std::string>& args) override;

    // Builds the device client of the run (the target registry).
    virtual std::unique_ptr<DeviceClient> createDeviceClient(const TargetSpec& spec);

    // The debugger hook of the run (option "debug", target options "debug"/"jtag") and of a failed
    // set-up, and the handler of a failed poll; replaceable by tests.
    DeviceDebuggerHook* debuggerHook_;
    DeviceErrorHandler* pollErrorHandler_;

private:
    // Parses an option value that must hold exactly one bare word (the adapter name, the image
    // path) besides its sub-options; false after wrongSyntax when it does not.
    bool parseSingleWordSpec(const std::string& value, std::string& word, OptionMap& options);
    // Opens the adapter clients; false (after the report) when one cannot be opened.
    bool openAdapters();
    std::unique_ptr<HostAdapterClient>& adapterSlot(const std::string& optionName);

    QuorixSettings settings_;
    DebuggerPrompt debuggerPrompt_;
    PollErrorExit pollErrorExit_;
    // Declared in this order so that they are deleted i2cslave first, then adapter2, then adapter.
    std::unique_ptr<HostAdapterClient> adapter_;
    std::unique_ptr<HostAdapterClient> adapter2_;
    std::unique_ptr<HostAdapterClient> i2cslave_;
};

#pragma once
// The pellix application: two options, the console session on the wrapper firmware of the IMU
// family (the no-wait device on the target option "port"), the gated prompt and the shut-down.
#include <Poco/Util/Application.h>

#include <memory>
#include <string>

#include "console/debugger_prompt.h"
#include "console/poll_error_exit.h"
#include "device/device_client.h"
#include "device/option_map.h"

class HostAdapterClient;
struct TargetFamily;

namespace pellix {

// The application keeps quorix's class name: pellix is quorix's frame on its own target table
// and command set.
class Quorix : public Poco::Util::Application {
public:
    Quorix();
    ~Quorix() override;

    // Parses the command line (args[0] is the program). Throws Poco::Exception for what the
    // option framework rejects (a missing adapter option included).
    void parseCommandLine(int argc, char** argv);

    void handleAdapterOption(const std::string& name, const std::string& value);
    void handleTargetOption(const std::string& name, const std::string& value);

    // The whole run after the options; returns the exit code.
    int mainBody();

    // The target the options chose ("ksdwrapper" without a target option).
    const std::string& targetName() const { return targetName_; }

protected:
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& args) override;

private:
    void wrongSyntax();
    void stopWith(int exitCode);

    bool stop_ = false;
    int exitCode_ = 0;
    const TargetFamily* targetFamily_;
    std::string targetName_;
    OptionMap targetOptions_;
    std::unique_ptr<HostAdapterClient> adapter_;
    DebuggerPrompt debuggerPrompt_;
    PollErrorExit pollErrorExit_;
};

}  // namespace pellix

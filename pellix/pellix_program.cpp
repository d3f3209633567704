/*
 * Fills kPellixProgram, the description the console session reads: pellix's target table, a
 * factory for its printer, the flag left false, and addCommands, which registers the commands on
 * the session's stages.
 */
#include "pellix/pellix_program.h"

#include "console/command_cube.h"
#include "console/command_disp.h"
#include "console/command_help.h"
#include "console/command_log.h"
#include "console/command_quit.h"
#include "console/command_set.h"
#include "pellix/commands.h"
#include "pellix/printer.h"
#include "pellix/target_table.h"

namespace pellix {

namespace {

std::unique_ptr<EventDataPrinter> makePrinter() {
    return std::make_unique<PellixEventDataPrinter>();
}

// Each command takes what it needs from the stages; "en" keeps the printer to check the firmware
// type, and disp gets a FirmwareTypeLine on the same output it writes to.
void addCommands(const SessionStages& s) {
    CommandSet& set = s.commands;
    using Ptr = CommandSet::CommandPtr;
    set.add(Ptr(new CommandHelp(&set)));
    set.add(Ptr(new CommandQuit(&s.quit)));
    set.add(Ptr(new CommandSensorIds));
    set.add(Ptr(new CommandSensorEnable(s.printer)));
    set.add(Ptr(new CommandSensorDisable));
    set.add(Ptr(new CommandSensorOdr));
    set.add(Ptr(new CommandGetFWInfo));
    set.add(Ptr(new CommandSensorSetPowerMode));
    set.add(Ptr(new CommandLogToFile(&s.dispatcher, &s.printer)));
    set.add(Ptr(new CommandDisplay(&s.dispatcher, &s.output, &s.printer,
                                   std::make_unique<FirmwareTypeLine>(s.output))));
    set.add(Ptr(new CommandCubeDisplay(&s.dispatcher, s.programDir, kPellixCube)));
}

}  // namespace

const ConsoleProgram kPellixProgram = {kPellixTargets, makePrinter, false, addCommands};

}  // namespace pellix

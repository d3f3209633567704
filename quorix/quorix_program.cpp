/*
 * Describes the quorix console program as one constant: its target table, a factory for the plain
 * event printer, a flag, and a function that fills the session's command set. The session calls
 * addCommands with its SessionStages. The commands keep pointers to those stages (pollers, event
 * queue, output, printer, dispatcher, quit flag), so the stages must outlive the command set.
 */
#include "quorix/quorix_program.h"

#include "console/command_alias.h"
#include "console/command_cube.h"
#include "console/command_decode.h"
#include "console/command_disp.h"
#include "console/command_help.h"
#include "console/command_log.h"
#include "console/command_probe.h"
#include "console/command_quit.h"
#include "console/command_set.h"
#include "console/command_skybox.h"
#include "console/command_udpfwd.h"
#include "console/event_data_printer.h"
#include "quorix/command_datainj.h"
#include "quorix/commands_config.h"
#include "quorix/commands_sensor.h"
#include "quorix/target_table.h"

namespace {

// Each call returns a new printer, and the caller takes ownership through the unique_ptr.
std::unique_ptr<EventDataPrinter> makePrinter() {
    return std::make_unique<EventDataPrinter>();
}

// Fixed order; commands that are listeners register with the dispatcher themselves.
void addCommands(const SessionStages& s) {
    CommandSet& set = s.commands;
    using Ptr = CommandSet::CommandPtr;
    // Help and the alias manager hold the set itself rather than a copy, so they can reach
    // commands added after them.
    set.add(Ptr(new CommandHelp(&set)));
    // Probe gets the data poller, the event queue and the output, all owned by the session stages.
    set.add(Ptr(new CommandProbe(&s.dataPoller, &s.eventQueue, &s.output)));
    set.add(Ptr(new CommandQuit(&s.quit)));
    set.add(Ptr(new CommandSleep));
    set.add(Ptr(new CommandSensorIds));
    set.add(Ptr(new CommandSensorEnable));
    set.add(Ptr(new CommandSensorDisable));
    set.add(Ptr(new CommandSensorOdr));
    set.add(Ptr(new CommandSensorBatch));
    set.add(Ptr(new CommandSensorFlush));
    set.add(Ptr(new CommandSensorPing));
    // The commands that print events share the one printer made by makePrinter.
    set.add(Ptr(new CommandSensorGetData(&s.printer)));
    set.add(Ptr(new CommandPower));
    set.add(Ptr(new CommandSensorSetBias));
    set.add(Ptr(new CommandSensorGetBias));
    set.add(Ptr(new CommandSensorSetMatrix));
    set.add(Ptr(new CommandGetVersion));
    set.add(Ptr(new CommandDumpFlash));
    set.add(Ptr(new CommandSelfTest));
    set.add(Ptr(new CommandPollingPeriod(&s.dataPoller)));
    set.add(Ptr(new CommandSetConfig));
    set.add(Ptr(new CommandGetConfig));
    set.add(Ptr(new CommandWriteMemsReg));
    set.add(Ptr(new CommandReadMemsReg));
    set.add(Ptr(new CommandDecode(&s.printer)));
    // Logging, UDP forwarding and the viewers get the dispatcher so they can add themselves as
    // event listeners.
    set.add(Ptr(new CommandLogToFile(&s.dispatcher, &s.printer)));
    set.add(Ptr(new CommandUdpForward(&s.dispatcher)));
    set.add(Ptr(new CommandDisplay(&s.dispatcher, &s.output, &s.printer)));
    set.add(Ptr(new CommandCubeDisplay(&s.dispatcher, s.programDir)));
    set.add(Ptr(new CommandSkybox(&s.dispatcher, s.programDir)));
    set.add(Ptr(new CommandWatchdogPollPeriod(&s.watchdogPoller)));
    set.add(Ptr(new CommandAliasMngr(&set)));
    // Each alias maps a new name onto an existing command name through the set. For example,
    // "exit" runs "quit".
    set.add(Ptr(new CommandAlias(&set, "exit", "quit")));
    set.add(Ptr(new CommandAlias(&set, "start", "en")));
    set.add(Ptr(new CommandAlias(&set, "stop", "dis")));
    set.add(Ptr(new CommandAlias(&set, "timeout", "batch")));
    set.add(Ptr(new CommandAlias(&set, "period", "odr")));
    // Unlike the other stages, the data-injection poller is passed as the stages hold it, not by
    // address.
    set.add(Ptr(new CommandDataInjection(s.dataInjPoller)));
}

}  // namespace

// The session calls makePrinter and addCommands itself; this value only names them together with
// the target table.
const ConsoleProgram kQuorixProgram = {kQuorixTargets, makePrinter, true, addCommands};

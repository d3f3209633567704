#pragma once
// pellix's event texts: its printer (the game rotation vector without its fifth value, the
// firmware information as "%d" stored as the firmware type, types from 68 on in hexadecimal) and
// its disp line for the firmware information ("Firmware type = " and the prompt again).
#include "console/command_disp.h"
#include "console/event_data_printer.h"
#include "console/event_output.h"

namespace pellix {

// The prompt pellix writes, and writes again after a "Firmware type = " line.
extern const char* const kPrompt;

class PellixEventDataPrinter : public EventDataPrinter {
public:
    void appendDefault(const SensorEvent& event, EventText& text) override;
};

class FirmwareTypeLine : public DisplayLineHooks {
public:
    // output: the event output disp writes to.
    explicit FirmwareTypeLine(const EventOutput& output) : output_(output) {}
    bool writeHeader(FILE* out, const SensorEvent& event) override;
    // The prompt follows the line on standard output; when disp writes elsewhere it goes to
    // standard error, where the prompt lives, never into the data.
    void afterLine(FILE* out, const SensorEvent& event) override;

private:
    const EventOutput& output_;
};

}  // namespace pellix

/*
 * Drives one orientation viewer per sensor through the ViewerCommand base. execute parses "[on]
 * sensor [grid=res]" or "off sensor" and starts or stops a viewer. viewerArguments builds the
 * viewer's options from the sensor name and grid_. sendQuaternion writes each quaternion to the
 * viewer's process as the line valuesLine makes of its four values.
 */
#include "console/command_skybox.h"

#include <Poco/NumberParser.h>

#include <iomanip>
#include <locale>
#include <sstream>

#include "console/command_line.h"
#include "console/sensor_args.h"
#include "device/sensor_types.h"

namespace {

const char* const kShortHelp = "display orientation as a skybox";

const char* const kLongHelp =
    "Will look for 'orbimo' executable in this order:\n"
    " - current working directory\n"
    " - location pointed by QEL_SKYBOX_HOME environment variable\n"
    " - current executable location\n"
    "\n"
    "A sphere grid is displayed with a resolution of 5 degrees by default.\n"
    "This can be changed with the grid=resolution modifier, e.g., skybox on rv grid=10\n"
    "\n"
    "Keys of the viewer window:\n"
    " 'G'         - grid on/off\n"
    " 'ENTER'     - clear the reference\n"
    " 'BACKSPACE' - set the reference\n"
    "\n"
    "Synopsys: skybox [on] sensor [grid=res]\n"
    "          skybox off sensor";

const std::string kGridPrefix = "grid=";

}  // namespace

CommandSkybox::CommandSkybox(SensorEventsDispatcher* dispatcher, const std::string& programDir)
    : ViewerCommand("skybox", kShortHelp, kLongHelp, dispatcher, programDir, "orbimo",
                    "QEL_SKYBOX_HOME") {}

CommandSkybox::~CommandSkybox() {
    closeAll();
}

bool CommandSkybox::execute(const std::string& args) {
    const std::vector<std::string> words = splitWords(args);
    if (words.empty()) {
        return false;
    }
    std::size_t at = 0;
    // "off" counts only with a word after it; "off" alone is parsed as a sensor name below.
    if (words.size() >= 2 && words[0] == "off") {
        const int sensor = parseSensorArg(words[1]);
        if (sensor == -1) {
            return false;
        }
        stopViewer(sensor);
        return true;
    }
    // "on" is skipped only when a word follows, so "skybox on" alone parses "on" as the sensor.
    if (words.size() >= 2 && words[0] == "on") {
        at = 1;
    }
    const int sensor = parseSensorArg(words[at]);
    if (sensor == -1) {
        return false;
    }
    // Only the word right after the sensor is checked for the prefix; any other extra word is
    // ignored. grid_ keeps its value, so a later start without grid= reuses it.
    if (at + 1 < words.size() && words[at + 1].compare(0, kGridPrefix.size(), kGridPrefix) == 0) {
        const std::string value = words[at + 1].substr(kGridPrefix.size());
        // Poco::NumberParser throws on a malformed number before the viewer starts; ',' is
        // accepted as a thousands separator.
        grid_ = static_cast<float>(Poco::NumberParser::parse(value, ','));
    }
    startViewer(sensor);
    return true;
}

std::vector<std::string> CommandSkybox::viewerArguments(int sensor) {
    std::ostringstream grid;
    // The classic locale keeps the decimal point a dot whatever the global locale is; precision 9
    // prints any float without loss, for example 7.5 as "7.5".
    grid.imbue(std::locale::classic());
    grid << std::setprecision(9) << grid_;
    return {
        std::string("--title=") + qel_sensor_name(sensor),
        "--width=640",
        "--height=480",
        "--grid=" + grid.str(),
    };
}

bool CommandSkybox::sendQuaternion(ViewerRecord& record, const float q[4]) {
    return record.process->write(valuesLine(q, 4));
}

/*
 * Implements "cube" on top of the generic viewer command. It parses the on, off, setref and
 * resetref forms, builds the viewer's command-line arguments, and turns each quaternion into one
 * text line for the viewer process. The background colour and the Euler request are options
 * waiting for the next viewer that starts. The colour stays until it is changed, while initRecord
 * copies the Euler request into the new record and clears it. Reference changes are only flagged
 * under the command's lock, and sendQuaternion applies them at that sensor's next quaternion.
 */
#include "console/command_cube.h"

#include <Poco/Environment.h>

#include "console/command_line.h"
#include "console/sensor_args.h"
#include "console/viewer_orientation.h"
#include "device/sensor_types.h"

namespace {

const char* const kShortHelp = "display orientation data with a rotating cube";

// Where the viewer is looked for and how its background is set: the start of both helps.
#define QEL_CUBE_SEARCH_AND_BACKGROUND_HELP                                                     \
    "Will look for 'kubivo' executable in this order:\n"                                         \
    " - current working directory\n"                                                             \
    " - location pointed by QEL_KUBIVO_HOME environment variable\n"                              \
    " - current executable location\n"                                                           \
    "\n"                                                                                         \
    "Default background for the cube windows is light gray.\n"                                   \
    "\n"                                                                                         \
    "This can be changed by specifying r,g,b on the command line, \n"                            \
    "e.g., cube on rv 0.9,0.9,0.9. This color change will take effect for this session only.\n"  \
    "\n"                                                                                         \
    "Or, it can also be changed by exporting the following environment variable: \n"             \
    "QEL_KUBIVO_BG=r,g,b. This color change will take effect for every session.\n"               \
    "\n"

// Shares the search and background text with pellix's help, then adds the Euler option and the
// synopsis.
const char* const kQuorixLongHelp =
    QEL_CUBE_SEARCH_AND_BACKGROUND_HELP
    "Euler angles are not displayed unless 'euler' is specified, e.g., cube on grv euler\n"
    "\n"
    "Synopsys: cube [on] sensor [euler] [r,g,b]\n"
    "          cube off sensor\n"
    "          cube setref sensor - will set orientation reference (current quaternion becomes "
    "identity)\n"
    "          cube resetref sensor - will clear orientation reference";

// pellix's cube knows no Euler angles, and its synopsis keeps its own spelling.
const char* const kPellixLongHelp =
    QEL_CUBE_SEARCH_AND_BACKGROUND_HELP
    "\n"
    "Synopsys: cube [on] sensor [r,g,b]\n"
    "          cube off sensor\n"
    "          cube setref sensor - will set orientation refercurrent (current quaternion becomes "
    "identy)\n"
    "          cube resetref sensor - will clear orientation reference";

#undef QEL_CUBE_SEARCH_AND_BACKGROUND_HELP

const char* const kBackgroundVariable = "QEL_KUBIVO_BG";

}  // namespace

// quorix looks for the viewer as "kubivo" directly in each searched directory and accepts the word
// "euler".
const CubeVariant kQuorixCube = {kQuorixLongHelp, "kubivo", true};
// pellix's viewer sits in cube/ two levels above each searched directory.
const CubeVariant kPellixCube = {kPellixLongHelp, "../../cube/kubivo", false};

CommandCubeDisplay::CommandCubeDisplay(SensorEventsDispatcher* dispatcher,
                                       const std::string& programDir, const CubeVariant& variant)
    : ViewerCommand("cube", kShortHelp, variant.longHelp, dispatcher, programDir, variant.program,
                    "QEL_KUBIVO_HOME"),
      eulerWord_(variant.eulerWord) {}

CommandCubeDisplay::~CommandCubeDisplay() {
    closeAll();
}

bool CommandCubeDisplay::execute(const std::string& args) {
    // The variable is read again at every command, so it overrides a colour given by an earlier
    // command. A colour in this command's own words still wins, because readOptions runs
    // afterwards.
    if (Poco::Environment::has(kBackgroundVariable)) {
        colour_ = Poco::Environment::get(kBackgroundVariable);
    }
    const std::vector<std::string> words = splitWords(args);
    if (words.empty()) {
        return false;
    }
    // A word such as "on" counts as an action only when a sensor follows it. Otherwise the first
    // word is tried as a sensor, so "cube grv euler" starts a viewer just as "cube on grv euler"
    // does.
    if (words.size() >= 2) {
        const std::string& action = words[0];
        const bool on = action == "on";
        if (on || action == "off" || action == "setref" || action == "resetref") {
            const int sensor = parseSensorArg(words[1]);
            // parseSensorArg returns -1 for a word that names no sensor, which is reported as
            // wrong arguments.
            if (sensor == -1) {
                return false;
            }
            if (on) {
                readOptions(words, 2);
                startViewer(sensor);
            } else if (action == "off") {
                stopViewer(sensor);
            } else if (action == "setref") {
                setReference(sensor);
            } else {
                resetReference(sensor);
            }
            return true;
        }
    }
    const int sensor = parseSensorArg(words[0]);
    if (sensor == -1) {
        return false;
    }
    readOptions(words, 1);
    startViewer(sensor);
    return true;
}

// Reads at most two words and ignores any after them. With no option words, the previous colour
// and Euler request stay as they were. Under kPellixCube, "euler" is not special and becomes the
// colour string.
void CommandCubeDisplay::readOptions(const std::vector<std::string>& words, std::size_t first) {
    if (first >= words.size()) {
        return;
    }
    if (eulerWord_ && words[first] == "euler") {
        eulerRequest_ = true;
        if (first + 1 < words.size()) {
            colour_ = words[first + 1];
        }
    } else {
        colour_ = words[first];
        eulerRequest_ = false;
    }
}

// Only a flag is set under the lock; sendQuaternion takes the reference itself when the sensor's
// next quaternion arrives.
void CommandCubeDisplay::setReference(int sensor) {
    Lock lock(*this);
    if (ViewerRecord* record = findRecord(sensor)) {
        record->setRefPending = true;
    }
}

void CommandCubeDisplay::resetReference(int sensor) {
    Lock lock(*this);
    if (ViewerRecord* record = findRecord(sensor)) {
        record->resetRefPending = true;
    }
}

std::vector<std::string> CommandCubeDisplay::viewerArguments(int sensor) {
    // The title is one argument: no quotes around it, nothing splits it.
    std::vector<std::string> args = {
        std::string("--title=kubivo: ") + qel_sensor_name(sensor),
        "--width=320",
        "--height=240",
        "--bg=" + colour_,
    };
    if (eulerRequest_) {
        args.push_back("--euler");
    }
    return args;
}

// The Euler request belongs only to the viewer being started. Clearing it means a later start
// without "euler" shows only the quaternion.
void CommandCubeDisplay::initRecord(ViewerRecord& record) {
    record.euler = eulerRequest_;
    eulerRequest_ = false;
}

bool CommandCubeDisplay::sendQuaternion(ViewerRecord& record, const float q[4]) {
    // When both flags are pending, setref is applied first and resetref stays pending until the
    // following quaternion.
    if (record.setRefPending) {
        record.setRefPending = false;
        for (int i = 0; i < 4; ++i) {
            record.reference[i] = q[i];
        }
    } else if (record.resetRefPending) {
        record.resetRefPending = false;
        const float identity[4] = {1.0f, 0.0f, 0.0f, 0.0f};
        for (int i = 0; i < 4; ++i) {
            record.reference[i] = identity[i];
        }
    }
    // Holds the four relative components and, behind them, the three Euler angles written from
    // values + 4. Only the first count values are sent, so a record without euler sends 4 and one
    // with euler sends 7.
    float values[7];
    relativeQuaternion(q, record.reference, values);
    std::size_t count = 4;
    if (record.euler) {
        quaternionToEuler(values, values + 4);
        count = 7;
    }
    return record.process->write(valuesLine(values, count));
}

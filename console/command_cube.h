#pragma once
// "cube": shows the orientation of a quaternion sensor in a "kubivo" die viewer, one viewer per
// sensor. Each data event becomes a line with the quaternion relative to a reference the user
// can set, optionally followed by its Euler angles.
#include <string>
#include <vector>

#include "console/command_viewer.h"

// What a program makes of "cube": its long help, the viewer's path under each searched directory,
// and whether it knows the word "euler" (else that word is a colour like any other).
struct CubeVariant {
    const char* longHelp;
    const char* program;
    bool eulerWord;
};
// quorix's cube, and pellix's (no "euler", the viewer in ../../cube/ of each searched directory).
extern const CubeVariant kQuorixCube;
extern const CubeVariant kPellixCube;

class CommandCubeDisplay : public ViewerCommand {
public:
    // programDir: the folder of the running program, the last place the viewer is looked for.
    CommandCubeDisplay(SensorEventsDispatcher* dispatcher, const std::string& programDir,
                       const CubeVariant& variant = kQuorixCube);
    ~CommandCubeDisplay() override;

    bool execute(const std::string& args) override;

    // The sensor's next quaternion becomes its reference / the reference goes back to identity
    // at the next quaternion. Nothing when the sensor has no viewer.
    void setReference(int sensor);
    void resetReference(int sensor);

    // Background colour ("r,g,b") and Euler request for the next viewer started.
    const std::string& colour() const { return colour_; }
    bool eulerRequest() const { return eulerRequest_; }

protected:
    std::vector<std::string> viewerArguments(int sensor) override;
    void initRecord(ViewerRecord& record) override;
    bool sendQuaternion(ViewerRecord& record, const float q[4]) override;

private:
    // The words after the sensor: ["euler" [colour]] or [colour].
    void readOptions(const std::vector<std::string>& words, std::size_t first);

    const bool eulerWord_;
    std::string colour_ = "0.9,0.9,0.9";
    bool eulerRequest_ = false;
};

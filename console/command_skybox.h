#pragma once
// "skybox": shows the orientation of a quaternion sensor in an "orbimo" sky-box viewer, one
// viewer per sensor. Each data event becomes a line with the quaternion as received.
#include <string>
#include <vector>

#include "console/command_viewer.h"

class CommandSkybox : public ViewerCommand {
public:
    // programDir: the folder of the running program, the last place the viewer is looked for.
    CommandSkybox(SensorEventsDispatcher* dispatcher, const std::string& programDir);
    ~CommandSkybox() override;

    // Throws Poco::SyntaxException for a grid value that is not a decimal integer.
    bool execute(const std::string& args) override;

    // Grid resolution in degrees for the next viewer started.
    float grid() const { return grid_; }

protected:
    std::vector<std::string> viewerArguments(int sensor) override;
    bool sendQuaternion(ViewerRecord& record, const float q[4]) override;

private:
    float grid_ = 5.0f;
};

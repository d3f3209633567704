/*
 * Declares pellix's one target row and its default names; the row's builder creates the wrapper
 * device client on the serial link named by the target option "port", sending without waiting for
 * answers.
 */
#include "pellix/target_table.h"

#include "device/device_client.h"
#include "device/device_transports.h"
#include "targets/vexfw/device_client_vexfw.h"

namespace {

// The board on the target option "port", its requests sent without waiting for their answers.
std::unique_ptr<DeviceClient> buildPellixTarget(const TargetSpec& spec) {
    return std::make_unique<DeviceClientKsdWrapQmt45xxx>(
        transportsOf(spec).boardLink(getOptionValue(spec.options, "port")), DeviceClientKsdWrapQmt45xxx::Send::NoWait);
}

constexpr TargetFamily kRows[] = {
    {{"ksdwrapper", "dummy"}, false, nullptr, buildPellixTarget,
     " - ksdwrapper  (options: port=COM_PORT)\n"},
};

// Checked at compile time, so a bad row never builds.
static_assert(targetRowsValid(kRows), "a target row without a name, or a name in two rows");

}  // namespace

// The count follows the array, so adding a row needs no other change.
const TargetTable kPellixTargets = {kRows, sizeof(kRows) / sizeof(kRows[0])};

const char* const kPellixDefaultTarget = "ksdwrapper";
const char* const kPellixHelpDefaultTarget = "commonksd";

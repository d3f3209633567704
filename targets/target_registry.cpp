/*
 * Looks names up in a table of target families, lists their names and help, and builds a family's
 * client through the builder stored in its row. It also turns the "auxcompass" and
 * "auxcompassaddr" target options into a compass kind, an address and warnings. Lookups scan the
 * rows in order, and a row's names end at the first null or at kMaxTargetNames. resolveAuxCompass
 * only collects warnings; its two wrappers log them.
 */
#include "targets/target_registry.h"

#include <Poco/Format.h>
#include <Poco/NumberParser.h>

#include <stdexcept>

#include "device/device_client.h"
#include "device/qel_msg.h"

// The first row holding the name wins; targetRowsValid is what keeps names unique across rows.
const TargetFamily* findTargetFamily(const TargetTable& table, const std::string& name) {
    for (std::size_t r = 0; r < table.count; ++r) {
        const TargetFamily& row = table.rows[r];
        for (std::size_t n = 0; n < kMaxTargetNames && row.names[n] != nullptr; ++n) {
            if (name == row.names[n]) return &row;
        }
    }
    return nullptr;
}

std::vector<std::string> targetNames(const TargetTable& table) {
    std::vector<std::string> names;
    for (std::size_t r = 0; r < table.count; ++r) {
        const TargetFamily& row = table.rows[r];
        for (std::size_t n = 0; n < kMaxTargetNames && row.names[n] != nullptr; ++n) {
            names.push_back(row.names[n]);
        }
    }
    return names;
}

std::string targetHelp(const TargetTable& table) {
    std::string help;
    for (std::size_t r = 0; r < table.count; ++r) {
        // Rows with a null help add nothing, and the help texts are joined without a separator.
        if (table.rows[r].help != nullptr) help += table.rows[r].help;
    }
    return help;
}

namespace {

const TargetCompassModel* findCompass(const TargetAuxCompass& aux, const std::string& name) {
    for (std::size_t i = 0; i < aux.modelCount; ++i) {
        if (name == aux.models[i].name) return &aux.models[i];
    }
    return nullptr;
}

}  // namespace

// A known part takes kind and address from its model; an unknown or empty one gives kind 0 and
// noCompassAddress. Then, only when "auxcompass" was given, a hex "auxcompassaddr" of at most 0x7F
// replaces the address: "1e" gives 0x1e. "ff" or unparsable text keeps the earlier address and
// adds a warning naming it.
AuxCompass resolveAuxCompass(const TargetFamily* family, const OptionMap& targetOptions) {
    AuxCompass compass;
    if (family == nullptr || family->auxCompass == nullptr) return compass;
    const TargetAuxCompass& aux = *family->auxCompass;

    const std::string& part = getOptionValue(targetOptions, "auxcompass");
    const TargetCompassModel* model = findCompass(aux, part);
    if (model) {
        compass.kind = model->kind;
        compass.address = model->address;
    } else {
        compass.kind = 0;
        compass.address = aux.noCompassAddress;
        if (!part.empty())
            compass.warnings.push_back("Unkown value for 'auxcompass' option. Ignored.");
    }
    // An unknown part still reaches the address parsing, so it can draw two warnings.
    if (part.empty()) return compass;

    unsigned address = 0;
    const std::string& text = getOptionValue(targetOptions, "auxcompassaddr");
    if (Poco::NumberParser::tryParseHex(text, address) && address <= kMaxI2cAddress) {
        compass.address = static_cast<int>(address);
    } else {
        compass.warnings.push_back(Poco::format(
            "Cannot successfuly parse value of 'auxcompassaddr' option. Default value will be "
            "used: 0x%02x",
            static_cast<unsigned>(compass.address)));
    }
    return compass;
}

AuxCompass auxCompassOf(const TargetSpec& spec) {
    AuxCompass compass = resolveAuxCompass(spec.family, spec.options);
    for (const std::string& warning : compass.warnings) {
        qel_msg(QEL_MSG_LEVEL_WARNING, "%s", warning.c_str());
    }
    return compass;
}

void checkAuxCompassOptions(const TargetSpec& spec) {
    // Same resolution as auxCompassOf, with the kind and address dropped.
    for (const std::string& warning : resolveAuxCompass(spec.family, spec.options).warnings) {
        qel_msg(QEL_MSG_LEVEL_WARNING, "%s", warning.c_str());
    }
}

bool isTargetAvailable(const TargetFamily* family) {
    return family != nullptr && family->builder != nullptr;
}

std::unique_ptr<DeviceClient> createDeviceClient(const TargetSpec& spec) {
    if (!isTargetAvailable(spec.family)) {
        throw std::runtime_error("Target '" + spec.name + "' is not available in this build");
    }
    return spec.family->builder(spec);
}

const DeviceTransports& transportsOf(const TargetSpec& spec) {
    if (spec.transports == nullptr) {
        throw std::invalid_argument("Target '" + spec.name + "' needs the host's transports");
    }
    return *spec.transports;
}

/*
 * Maps each known target name to the client family it selects, tells which families need an
 * adapter or take an auxiliary compass, and turns the "auxcompass" and "auxcompassaddr" target
 * options into a compass kind, an I2C address and user warnings. Name lookup is a linear scan of a
 * fixed table. The two predicates compare the type against enum values, so they depend on the
 * numbering of TargetType. resolveAuxCompass first checks targetHasAuxCompass, then searches the
 * compass table of that target and collects warnings for its caller to log.
 */
#include "app/target_table.h"

#include <Poco/Format.h>
#include <Poco/NumberParser.h>

#include <cstring>

// A plain name, and for some families the same name followed by "+" or "velsync": all of them
// select the same client.
const TargetName kTargetNames[] = {
    {"commonksd", kTargetCommonKsd},
    {"ksdwrapqmt75xxx", kTargetCommonKsd},

    {"dummy", kTargetDummy},
    {"dummycmodel", kTargetDummy},

    {"qmt15215", kTargetQmt1521x},
    {"varnok", kTargetQmt1521x},
    {"qmt15218", kTargetQmt1521x},
    {"qmt15214", kTargetQmt1521x},
    {"qmt1521x", kTargetQmt1521x},

    {"qmt15205", kTargetQmt15205},
    {"sarvik", kTargetQmt15205},
    {"sarvik+", kTargetQmt15205},

    {"quesselksd", kTargetQuesselKsd},

    {"qmt45279", kTargetQmt45279},
    {"qmt45379", kTargetQmt45379},
    {"qmt45273", kTargetQmt45273},

    {"qmt45254", kTargetQmt45254},
    {"qmt45254+", kTargetQmt45254},
    {"qmt45254velsync", kTargetQmt45254},
    {"qmt45255", kTargetQmt45254},
    {"qmt45255+", kTargetQmt45254},
    {"qmt45255velsync", kTargetQmt45254},
    {"pelmor", kTargetQmt45254},
    {"pelmor+", kTargetQmt45254},
    {"pelmorvelsync", kTargetQmt45254},

    {"qmt45251", kTargetQmt45251},
    {"qmt45251+", kTargetQmt45251},
    {"qmt45251velsync", kTargetQmt45251},

    {"qmt45235", kTargetQmt45235},
    {"qmt45235+", kTargetQmt45235},
    {"qmt45235velsync", kTargetQmt45235},
    {"kovrada", kTargetQmt45235},
    {"kovrada+", kTargetQmt45235},
    {"kovradavelsync", kTargetQmt45235},

    {"qmt450xx", kTargetQmt450xx},
    {"qmt450xx+", kTargetQmt450xx},
    {"qmt450xxvelsync", kTargetQmt450xx},
    {"tesnol", kTargetQmt450xx},
    {"tesnol+", kTargetQmt450xx},
    {"tesnolvelsync", kTargetQmt450xx},

    {"qat45295", kTargetQat45295},
    {"qat45295+", kTargetQat45295},
    {"qat45295velsync", kTargetQat45295},
    {"brimelplus", kTargetQat45295},
    {"brimelplus+", kTargetQat45295},
    {"brimelplusvelsync", kTargetQat45295},

    {"qmt45258", kTargetQmt45258},

    {"qmt45253", kTargetQmt45253},
    {"qmt45253+", kTargetQmt45253},
    {"qmt45253velsync", kTargetQmt45253},
    {"brimel253", kTargetQmt45253},
    {"brimel253+", kTargetQmt45253},
    {"brimel253velsync", kTargetQmt45253},

    {"ksdwrapper", kTargetKsdWrapQmt45xxx},
    {"ksdwrapqmt45xxx", kTargetKsdWrapQmt45xxx},
    {"ksdwrapqmt45273", kTargetKsdWrapQmt45273},
    {"ksdwrapqmt45x79", kTargetKsdWrapQmt45x79},
    {"ksdwrapqmt15xxx", kTargetKsdWrapQmt15xxx},

    {"chre", kTargetChre},
    {"rvk", kTargetRvk},
};

// Computed here, where the array's bound is known; the header declares the array without a bound,
// so other files need this count to walk it.
const std::size_t kTargetNameCount = sizeof(kTargetNames) / sizeof(kTargetNames[0]);

// Scans in table order and stops at the first equal name; `type` is written only on a hit.
bool lookupTargetType(const std::string& name, int& type) {
    for (const TargetName& entry : kTargetNames) {
        if (name == entry.name) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

// Depends on the enum numbering: types 1 to 14 are one contiguous range, so inserting or
// renumbering a type between kTargetDummy and kTargetQmt45253 changes the answer for it.
bool targetNeedsAdapter(int type) {
    return (type >= kTargetDummy && type <= kTargetQmt45253) || type == kTargetChre;
}

bool targetHasAuxCompass(int type) {
    return type == kTargetQmt45279 || type == kTargetQmt45235;
}

namespace {

// One compass part a target accepts by name in "auxcompass", with the kind handed to the client.
struct CompassModel {
    const char* name;
    int kind;
    int address;  // default I2C address on this target
};

// Compass parts each target knows, with the default address the target uses for them.
const CompassModel kQmt45279Compasses[] = {
    {"ak08963", 4, 0x0E},
    {"ak09911", 1, 0x0C},
    {"ak09912", 2, 0x0E},
};
// A part name can carry a different default address on each target: ak09911 is 0x0E here but 0x0C
// on type 5.
const CompassModel kQmt45235Compasses[] = {
    {"ak09912", 2, 0x0E},
    {"ak09911", 1, 0x0E},
};

// Address a target gets when "auxcompass" names no part of its table.
constexpr int kQmt45279NoCompassAddress = 0x0C;
constexpr int kQmt45235NoCompassAddress = 0x0E;

// Takes the array by reference so N is deduced and the loop stays inside it; returns the first
// entry with an equal name, or null.
template <std::size_t N>
const CompassModel* findCompass(const CompassModel (&models)[N], const std::string& name) {
    for (const CompassModel& model : models)
        if (name == model.name) return &model;
    return nullptr;
}

}  // namespace

AuxCompass resolveAuxCompass(int type, const OptionMap& targetOptions) {
    AuxCompass compass;
    if (!targetHasAuxCompass(type)) return compass;

    const std::string& part = getOptionValue(targetOptions, "auxcompass");
    // Only types 5 and 10 pass the check above, so every type other than 5 reaches here as type
    // 10.
    const CompassModel* model = type == kTargetQmt45279 ? findCompass(kQmt45279Compasses, part)
                                                        : findCompass(kQmt45235Compasses, part);
    if (model) {
        compass.kind = model->kind;
        compass.address = model->address;
    } else {
        compass.kind = 0;
        compass.address =
            type == kTargetQmt45279 ? kQmt45279NoCompassAddress : kQmt45235NoCompassAddress;
        // An empty value gets no warning; a non-empty unknown one warns and still goes on to read
        // the address below.
        if (!part.empty())
            compass.warnings.push_back("Unkown value for 'auxcompass' option. Ignored.");
    }
    // With an empty part the address option is never read, so it produces no warning either.
    if (part.empty()) return compass;

    unsigned address = 0;
    const std::string& text = getOptionValue(targetOptions, "auxcompassaddr");
    // Example: type 5 with "auxcompass" = "ak09911" gives kind 1 and address 0x0C;
    // "auxcompassaddr" = "1D" parses to 0x1D and replaces it, while "80" parses to 0x80, above
    // kMaxI2cAddress, and keeps 0x0C with a warning.
    if (Poco::NumberParser::tryParseHex(text, address) && address <= kMaxI2cAddress) {
        compass.address = static_cast<int>(address);
    } else {
        // The warning names the address that stays: the part's default or the no-compass default.
        compass.warnings.push_back(Poco::format(
            "Cannot successfuly parse value of 'auxcompassaddr' option. Default value will be "
            "used: 0x%02x",
            static_cast<unsigned>(compass.address)));
    }
    return compass;
}

#pragma once
// The target names the console knows, the client family (target type) each one selects, and the
// rules for the auxiliary compass of the targets that have one.
#include "app/option_spec.h"

#include <cstddef>
#include <string>
#include <vector>

// One type per device-client class.
enum TargetType : int {
    kTargetCommonKsd = 0,         // DeviceClientCommonKsd, on the target option "port"
    kTargetDummy = 1,             // DeviceClientDummy
    kTargetQmt1521x = 2,          // DeviceClientQmt1521x (sensor hub)
    kTargetQmt15205 = 3,          // DeviceClientQmt15205 (sensor hub)
    kTargetQuesselKsd = 4,        // DeviceClientQuesselKSD
    kTargetQmt45279 = 5,          // DeviceClientQmt45279 (auxiliary compass)
    kTargetQmt45379 = 6,          // DeviceClientQmt45379
    kTargetQmt45273 = 7,          // DeviceClientQmt45273
    kTargetQmt45254 = 8,          // DeviceClientQmt45254
    kTargetQmt45251 = 9,          // DeviceClientQmt45251
    kTargetQmt45235 = 10,         // DeviceClientQmt45235 (auxiliary compass)
    kTargetQmt450xx = 11,         // DeviceClientQmt450xx
    kTargetQat45295 = 12,         // DeviceClientQat45295
    kTargetQmt45258 = 13,         // DeviceClientQmt45258
    kTargetQmt45253 = 14,         // DeviceClientQmt45253
    kTargetKsdWrapQmt45xxx = 15,  // DeviceClientKsdWrapQmt45xxx, on "port"
    kTargetKsdWrapQmt45273 = 16,  // DeviceClientKsdWrapQmt45273, on "port"
    kTargetKsdWrapQmt45x79 = 17,  // DeviceClientKsdWrapQmt45x79, on "port"
    kTargetKsdWrapQmt15xxx = 18,  // DeviceClientKsdWrapQmt15xxx, on "port"
    kTargetChre = 19,             // DeviceClientChre
    kTargetRvk = 20,              // DeviceClientRvk, on "port"
};

constexpr int kTargetTypeCount = 21;
constexpr TargetType kDefaultTargetType = kTargetCommonKsd;

struct TargetName {
    const char* name;
    TargetType type;
};

// Every known target name with its type.
extern const TargetName kTargetNames[];
extern const std::size_t kTargetNameCount;

// Looks a name up (exact comparison, case included). Returns false for an unknown name and leaves
// `type` unchanged.
bool lookupTargetType(const std::string& name, int& type);

// Whether the target reaches its device through the client of the "adapter" option (types 1 to 14
// and 19). The others (0, 15 to 18, 20) reach their board over a serial port of their own and get
// the dummy adapter when none is given. False for a number that is no target type.
bool targetNeedsAdapter(int type);

// Whether the target's client takes an auxiliary compass kind and address (types 5 and 10).
bool targetHasAuxCompass(int type);

// Compass kind and I2C address handed to the client of a target with an auxiliary compass, from the
// target options "auxcompass" and "auxcompassaddr".
struct AuxCompass {
    int kind = 0;
    int address = 0;
    // Warnings for the user, in order; the caller logs each one at the warning level.
    std::vector<std::string> warnings;
};

// Highest 7-bit I2C address; a larger "auxcompassaddr" cannot be used and is treated as not parsed.
constexpr unsigned kMaxI2cAddress = 0x7F;

// The auxiliary compass of a target of the given type. A target without an auxiliary compass
// gets kind 0 and address 0, the values its client is given.
AuxCompass resolveAuxCompass(int type, const OptionMap& targetOptions);

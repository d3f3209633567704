// The Cortex-M4F deliverable objects, as a firmware integrator takes them: one ARM ELF
// relocatable object per module with the hard-float attributes, exporting exactly the module's
// entry points, referring to nothing but the modules it builds on, the outside routines layer,
// the standard maths functions and the ARM run-time helpers, holding no writable state, and
// linking together into one image.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

using Names = std::vector<std::string>;

// Build-time paths: the folder holding one .o per deliverable module, and the folder of the
// arm-none-eabi tools used by tool().
const std::string kModulesDir = QEL_MODULES_DIR;
const std::string kToolDir = QEL_ARM_TOOL_DIR;

// One deliverable: its object name under kModulesDir, the global symbols it must define, and the
// modules whose entries it may leave undefined. allowedUndefined searches uses only one level
// deep, so a module calling into its dependencies' dependencies must list those too.
struct ModuleSpec {
    std::string name;
    Names entries;
    Names uses;  // modules whose entry points it may call
};

// Failure messages and test names show a ModuleSpec parameter by its module name.
void PrintTo(const ModuleSpec& m, std::ostream* os) { *os << m.name; }

// The outside routines layer's entry points.
const Names kOutside = {"qeln_math_quat_mult_fxp",       "qeln_math_quat_invert_fxp",
                        "qeln_math_quat_rotate_ItoB_fxp", "qeln_math_quat_rotate_BtoI_fxp",
                        "qeln_math_scalar_product_fxp",  "qeln_math_sin_q30_fxp",
                        "qeln_math_cos_q30_fxp",         "qeln_math_quat_from_accel_flt",
                        "qeln_quat_mult_flt",            "qeln_quat_invert_flt",
                        "qeln_get_highest_bit_position", "InterfaceCalibrationGyrFxp_Reset",
                        "InterfaceCalibrationGyrFxp_UpdateQuaternion",
                        "Kerno_1dBiquadFilter_reset",    "Kerno_1dBiquadFilter_setInitialCondition",
                        "Kerno_1dBiquadFilter_update",   "Kerno_3dBiquadFilter_reset",
                        "Kerno_3dBiquadFilter_setInitialCondition", "Kerno_3dBiquadFilter_update",
                        "Vardo_Relay_setParams",         "Vardo_Relay_update",
                        "StillDetection1dV1Int_Reset",   "StillDetection1dV1Int_Update",
                        "InterfaceOrientation_Reset",    "zpu3_sensor_setup_init",
                        "zpu3_setup_sensors"};
// The standard maths functions the modules may call, and what the compiler emits for copies.
const Names kStandard = {"sqrtf", "sqrt", "sinf",   "cosf",   "powf",   "pow",
                         "atan2", "fmod", "abs",    "memset", "memcpy", "memmove"};
// No allocation, no output, no C++ run time.
const Names kNeverReferenced = {"malloc", "free",    "calloc", "realloc", "printf",
                                "puts",   "putchar", "_sbrk",  "abort",   "__cxa_pure_virtual"};

// Every uses list names only modules listed earlier in the table. An empty list allows only
// outside-layer entries, kStandard and __aeabi_ helpers to stay undefined.
const std::vector<ModuleSpec>& modules()
{
    // A function-local static is built on its first call, so INSTANTIATE_TEST_SUITE_P, which calls
    // modules() during static initialisation, never sees an unbuilt vector.
    static const std::vector<ModuleSpec> specs = {
        {"marbet",
         {"qeln_math_mult_q15_fxp", "qeln_math_mult_q29_fxp", "qeln_math_mult_q30_fxp", "qeln_math_mult_qfix_fxp",
          "qeln_math_shift_mult_fxp", "qeln_math_fast_divide_q30_fxp", "qeln_math_gyro_square_norm_fxp",
          "qeln_math_test_limits_and_scale_fxp", "qeln_math_inv_sqrt_fxp", "qeln_math_fast_sqrt_fxp",
          "qeln_math_inverse_fxp", "qeln_math_inv_sqrt_q30_fxp", "qeln_math_sqrt_q30_fxp", "qeln_math_inverse_q30_fxp",
          "qeln_math_divide_q30_fxp", "qeln_math_inv_sqrt_q15_fxp", "qeln_math_sqrt_q15_fxp",
          "qeln_math_inverse_q15_fxp", "qeln_math_abacus_sqrt_fxp", "qeln_math_abacus_inv_sqrt_q15_fxp",
          "qeln_math_matrix_to_scalar_fxp"},
         {}},
        {"amblin",
         {"qel_q16_mult", "qeln_math_mult_q15_v2_fxp", "qeln_dot_product_q30", "qeln_cross_product_q30",
          "qeln_normalize_vector_q30", "qeln_normalize_quaternion_q30", "qel_vector3_norm_Q30", "qel_vector3_err_Q30",
          "qel_vector3_normalize_Q30", "inverse_sqrt_q15_with_pow", "qel_quaternion_to_rotation_R_ItoB",
          "MatrixMult2_fxp", "MatrixVectorMult_fxp", "MatrixTranspose_fxp", "MatrixSymm3DInverse_fxp",
          "qel_compute_quat_from_accel_q30", "fxpRecursiveVariance3_q30", "qel_log2_fix", "qel_logn_fix",
          "qel_log10_fix", "qeln_exp_q15", "recursiveLeastSqFlt_fxp", "rls_core_Bierman4_fxp", "rls_core_Carlson4_fxp",
          "rls_core_Carlson4_fxp_Q30"},
         {"marbet"}},
        {"dolvar",
         {"qeln_reset_quat_q30", "qeln_integrate_gyro_approx1_fxp", "qeln_integrate_gyro_approx2_fxp",
          "qeln_integrate_gyro_approx3_fxp", "qeln_integrate_gyro_approx4_fxp", "qeln_integrate_gyro_fast_trigo_fxp",
          "qeln_integrate_scaled_gyro_fxp", "qeln_integrate_gyro_loop_fxp", "qeln_triad_fxp", "qeln_android_triad_fxp",
          "qeln_quat_to_gravity_fxp", "qeln_angle_from_acc_correction_fxp", "qeln_angle_from_mag_correction_fxp",
          "qeln_quat_6x_correction_fxp", "qeln_quat_9x_correction_fxp"},
         {"marbet", "amblin"}},
        {"nostrel",
         {"qeln_reset_quat_flt", "qeln_integrate_gyro_eq123mars_flt", "qeln_integrate_gyro_eq131mars_simplified_flt",
          "qeln_integrate_scaled_gyro_flt", "qeln_quat_to_gravity_flt", "qeln_get_angle_between_quat6x_flt",
          "qeln_get_angle_between_quat9x_flt"},
         {"amblin"}},
        {"rostam",
         {"QelnDecimatorFxp_SetParams", "QelnDecimatorFxp_Reset", "QelnDecimatorFxp_Update",
          "Qeln1DLinearInterpolationFxp_SetParams", "Qeln1DLinearInterpolationFxp_Reset",
          "Qeln1DLinearInterpolationFxp_Update", "Qeln3DLinearInterpolationFxp_SetParams",
          "Qeln3DLinearInterpolationFxp_Reset", "Qeln3DLinearInterpolationFxp_Update",
          "QelnLinearInterpolation1DFxp_function", "fxpAdaptiveFilter", "fxpScaleAndSaturate", "fxpRecursiveVariance",
          "fxpRecursiveVarianceVector_q16", "fxpRecursiveVarianceQuickIR"},
         {"marbet"}},
        {"garrit",
         {"QelnDecimatorInt_SetParams", "QelnDecimatorInt_Reset", "QelnDecimatorInt_Update",
          "Qeln1DLinearInterpolationFlt_SetParams", "Qeln1DLinearInterpolationFlt_Reset",
          "Qeln1DLinearInterpolationFlt_Update", "Qeln3DLinearInterpolationFlt_SetParams",
          "Qeln3DLinearInterpolationFlt_Reset", "Qeln3DLinearInterpolationFlt_Update",
          "QelnLinearInterpolation1DFlt_function", "QelnLinearFilter1stOrderParam_LowPassDesign",
          "QelnLinearFilter1stOrderParam_HighPassDesign", "QelnLinearFilter2ndOrder_Design",
          "QelnLinearFilter2ndOrderParam_LowPassDesign", "QelnLinearFilter2ndOrderParam_HighPassDesign",
          "Qeln1DLinearFilter1stOrder_Reset", "Qeln1DLinearFilter1stOrder_Update", "Qeln3DLinearFilter1stOrder_Reset",
          "Qeln3DLinearFilter1stOrder_Update", "Qeln1DLinearFilter2ndOrder_Reset", "Qeln1DLinearFilter2ndOrder_Update",
          "Qeln3DLinearFilter2ndOrder_Reset", "Qeln3DLinearFilter2ndOrder_Update", "Qeln3DLinearFilter2ndOrder_SetParams",
          "QelnVarianceExponentialFlt_Reset", "QelnVarianceExponentialFlt_Update", "fltAdaptiveFilter",
          "fltSqrtAdaptiveFilter", "fltRecursiveVariance", "biermanCore3D_update_dbl"},
         {}},
        {"cadwen",
         {"Cadwen_Init", "Cadwen_ResetState", "Cadwen_RLS_Reset0", "Cadwen_SetAccuracy", "Cadwen_SetTimeStamp",
          "Cadwen_SetCustomParam", "Cadwen_SetDefaultParamMag", "Cadwen_SetDefaultParamAcc", "Cadwen_UpdateUncalibrated",
          "Cadwen_UpdateUncalibratedData", "Cadwen_UpdateGyr", "Cadwen_UpdateQuat", "Cadwen_UpdateGyrData",
          "Cadwen_UpdateQuatData", "Cadwen_GetFieldNorm"},
         {"marbet", "amblin", "dolvar"}},
        {"hollem", {"hollem_init", "hollem"}, {"marbet", "amblin"}},
        {"ospen", {"Ospen_ResetStates", "Ospen_ResetStates_AfterDetection", "Ospen_SetParams", "Ospen_Update"},
         {"marbet", "amblin"}},
        {"quindle",
         {"Quindle_Reset", "Quindle_SetTimeParams", "Quindle_SetNormParams", "Quindle_UpdateSnap",
          "Quindle_UpdatePickUp"},
         {"garrit"}},
        {"pelvar",
         {"Pelvar_Reset", "Pelvar_ResetStates", "Pelvar_SetParams", "Pelvar_SetDuration", "Pelvar_GetDuration",
          "Pelvar_Update", "Pelvar_GetAccumulation", "Pelvar_UpdateInstantEE"},
         {"marbet"}},
        {"lomvik",
         {"qeln_SleepAnalysis_AutoSleep_initialise", "qeln_SleepAnalysis_AutoSleep_reset",
          "qeln_SleepAnalysis_AutoSleep_setParameters", "qeln_SleepAnalysis_AutoSleep_getCommand",
          "qeln_SleepAnalysis_AutoSleep_update"},
         {}},
        {"kelbrin", {"kelbrin_init", "kelbrin"}, {}},
        {"tarnel", {"tarnel_init", "tarnel"}, {}},
        {"borsk",
         {"Borsk_Init", "Borsk_ResetState", "Borsk_ResetMagRef", "Borsk_Enable", "Borsk_Disable",
          "Borsk_SetDefaultParam", "Borsk_SetDefaultParamAcc", "Borsk_SetDefaultParamMag", "Borsk_SetDefaultParamGyr",
          "Borsk_SetCustomParamAcc", "Borsk_SetCustomParamMag", "Borsk_SetCustomParamGyr", "Borsk_UpdateGyr",
          "Borsk_UpdateAcc", "Borsk_UpdateMag", "Borsk_UpdateGyrData", "Borsk_UpdateAccData", "Borsk_UpdateMagData",
          "Borsk_UpdateData", "Borsk_IntegrateGyro"},
         {"marbet", "amblin", "dolvar", "rostam"}},
        {"jorvat", {"Jorvat_reset", "Jorvat_InitVirtualQuat", "Jorvat_update"}, {"marbet", "amblin", "kelbrin"}},
        {"fenwo", {"Fenwo_reset", "Fenwo_InitVirtualQuat", "Fenwo_update"}, {"kelbrin"}},
        {"elmsk",
         {"Elmsk_Reset", "Elmsk_ResetSensor", "Elmsk_ResetRLS", "Elmsk_SetParams", "Elmsk_SetCustomParams",
          "Elmsk_SetCustomParamsSensor", "Elmsk_SetBias", "Elmsk_UpdateAccData", "Elmsk_UpdateMagData",
          "Elmsk_UpdateGyrData", "Elmsk_UpdateSensor", "Elmsk_UpdateQuat6x", "Elmsk_GetFlag", "Elmsk_UpdateRLSQ15",
          "Elmsk_ValidateBias"},
         {"marbet", "amblin", "dolvar", "rostam"}},
        {"selvik",
         {"QelnCalibration_Elmsk_Init", "QelnCalibration_Elmsk_SetGyrSamplingPeriod",
          "QelnCalibration_Elmsk_SetAccSamplingPeriod", "QelnCalibration_Elmsk_SetMagSamplingPeriod",
          "QelnCalibration_Elmsk_EnableTracking", "QelnCalibration_Elmsk_DisableTracking",
          "QelnCalibration_Elmsk_ResetStates", "QelnCalibration_Elmsk_SetBias", "QelnCalibration_Elmsk_GetAccuracy",
          "QelnCalibration_Elmsk_UpdateAcc", "QelnCalibration_Elmsk_UpdateMag", "QelnCalibration_Elmsk_UpdateGyr"},
         {"elmsk"}},
        {"ulvest",
         {"Ulvest_Init", "Ulvest_ResetState", "Ulvest_SetDefaultParam", "Ulvest_SetMobileLowPowerParam",
          "Ulvest_SetMobileLowNoiseParam", "Ulvest_SetHMDParam", "Ulvest_SetCustomParam", "Ulvest_GetCustomParam",
          "Ulvest_SetSamplingPeriod", "Ulvest_Recalibrate", "Ulvest_Update", "Ulvest_UpdateData"},
         {}},
        {"istrev",
         {"qel_init_gyro_ts", "qel_init_gyro_tc_lib", "qel_reset_gyro_tc_lib", "qel_update_gyro_tc_lib",
          "qel_get_gyro_ts", "qel_gtc_data_cb"},
         {"marbet"}},
    };
    // A reference to the static, which lives to program end.
    return specs;
}

// Writable state a module may keep, by name (file-scope variables with internal linkage); every
// other module keeps none. The compiler may drop a variable that is never read, so these are
// what is allowed, not what must be there.
const std::map<std::string, Names> kWritableState = {
    {"hollem",
     {"distMeanThrs", "Tdiff_c", "maxInno_thr", "maxInno_thr_L", "RADIUS_SHIFT2", "Tcovariance_c", "TmagJump",
      "n2_magnitude", "X0", "X1", "X2", "X3", "D0", "D1", "D2", "D3", "U0", "U1", "U2", "U3", "U4", "U5", "sqrtQ",
      "P1", "P2", "P3", "compass_bias", "compass_body", "n2_vec", "rec_x", "rec_y", "n2_return_code",
      "rls_return_code", "rec_return_code"}},
    {"jorvat", {"shake_count"}},
    {"fenwo", {"shake_count"}},
};

// Linear search by name. It returns nullptr for an unknown name, and allowedUndefined then allows
// no symbols from that name.
const ModuleSpec* findModule(const std::string& name)
{
    for (const ModuleSpec& m : modules())
        if (m.name == name) return &m;
    return nullptr;
}

// For example, tool("nm") gives kToolDir + "/arm-none-eabi-nm".
std::string tool(const std::string& name) { return kToolDir + "/arm-none-eabi-" + name; }

// For example, objectPath("marbet") gives kModulesDir + "/marbet.o".
std::string objectPath(const std::string& module) { return kModulesDir + "/" + module + ".o"; }
// The outside layer sits in a subfolder, which keeps it out of the top-level scan in
// EveryObjectInTheFolderIsAKnownModule.
std::string outsidePath() { return kModulesDir + "/outside/qeln_outside.o"; }

// Returns the tool's standard output. A non-zero exit is recorded with EXPECT rather than ASSERT,
// so the caller still parses whatever was printed, and stderr goes into the failure message.
std::string run(const std::string& toolName, const std::vector<std::string>& args)
{
    const qeltest::RunResult r = qeltest::runBinary(tool(toolName), args);
    EXPECT_EQ(r.exitCode, 0) << toolName << ": " << r.err;
    return r.out;
}

// Symbol names of nm lines "[address] TYPE name".
std::set<std::string> nmSymbols(const std::vector<std::string>& args)
{
    // A set, so a name printed twice counts once.
    std::set<std::string> names;
    std::istringstream lines(run("nm", args));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string w;
        while (fields >> w) f.push_back(w);
        // The last field is the name both on defined lines "address type name" and on undefined
        // lines "U name", which have no address. Blank lines give no fields and are skipped.
        if (!f.empty()) names.insert(f.back());
    }
    return names;
}

bool allowedUndefined(const std::string& symbol, const ModuleSpec* spec)
{
    // rfind anchored at position 0 is a starts-with test, so every name beginning with __aeabi_
    // passes.
    if (symbol.rfind("__aeabi_", 0) == 0) return true;
    if (std::find(kStandard.begin(), kStandard.end(), symbol) != kStandard.end()) return true;
    // With no spec, as for the outside layer itself, only helpers and kStandard are allowed.
    if (!spec) return false;  // the outside layer stands alone
    // Any module may call the outside layer.
    if (std::find(kOutside.begin(), kOutside.end(), symbol) != kOutside.end()) return true;
    // Only the entries of directly listed modules are searched.
    for (const std::string& used : spec->uses) {
        const ModuleSpec* u = findModule(used);
        if (u && std::find(u->entries.begin(), u->entries.end(), symbol) != u->entries.end()) return true;
    }
    return false;
}

void expectCortexM4FObject(const std::string& path)
{
    // The -h header gives file class, file type and machine.
    const std::string header = run("readelf", {"-h", path});
    EXPECT_NE(header.find("ELF32"), std::string::npos) << path;
    EXPECT_NE(header.find("REL (Relocatable file)"), std::string::npos) << path;
    // The spacing must match readelf's padded field layout exactly, or the search fails.
    EXPECT_NE(header.find("Machine:                           ARM"), std::string::npos) << path;
    // -A prints the ARM build attributes. Each tag is matched as a substring, and the whole dump
    // is printed when one is missing.
    const std::string attributes = run("readelf", {"-A", path});
    for (const char* tag : {"Tag_CPU_arch: v7E-M", "Tag_CPU_arch_profile: Microcontroller", "Tag_FP_arch: VFPv4-D16",
                            "Tag_ABI_HardFP_use: SP only", "Tag_ABI_VFP_args: VFP registers"})
        EXPECT_NE(attributes.find(tag), std::string::npos) << path << " lacks " << tag << "\n" << attributes;
}

// text, data and bss of the Berkeley format line.
std::vector<long> sizes(const std::string& path)
{
    // The Berkeley format is a header line followed by one line of values, whose first three
    // fields are text, data and bss.
    std::istringstream lines(run("size", {path}));
    std::string header, values;
    std::getline(lines, header);
    std::getline(lines, values);
    std::istringstream f(values);
    // A field that fails to parse stays -1, which fails both the zero and the positive checks in
    // the callers.
    long text = -1, data = -1, bss = -1;
    f >> text >> data >> bss;
    return {text, data, bss};
}

class TargetObject : public ::testing::TestWithParam<ModuleSpec> {};

TEST_P(TargetObject, IsACortexM4FHardFloatObject)
{
    const std::string path = objectPath(GetParam().name);
    // ASSERT, so the attribute checks are skipped when the object is absent.
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " was not built";
    expectCortexM4FObject(path);
}

TEST_P(TargetObject, ExportsExactlyItsEntryPoints)
{
    const ModuleSpec& spec = GetParam();
    // -g with --defined-only lists the global symbols the object defines.
    const std::set<std::string> exported = nmSymbols({"-g", "--defined-only", objectPath(spec.name)});
    const std::set<std::string> expected(spec.entries.begin(), spec.entries.end());
    // Checks both directions: every entry must be exported, and any other global definition fails.
    for (const std::string& e : expected) EXPECT_TRUE(exported.count(e)) << spec.name << " does not export " << e;
    for (const std::string& e : exported) EXPECT_TRUE(expected.count(e)) << spec.name << " also exports " << e;
}

TEST_P(TargetObject, RefersOnlyToWhatItBuildsOn)
{
    const ModuleSpec& spec = GetParam();
    // -u lists undefined symbols only.
    const std::set<std::string> undefined = nmSymbols({"-u", objectPath(spec.name)});
    // Checked first so the message names the forbidden routine; allowedUndefined would reject
    // these names too.
    for (const std::string& forbidden : kNeverReferenced)
        EXPECT_FALSE(undefined.count(forbidden)) << spec.name << ": " << forbidden;
    for (const std::string& u : undefined) EXPECT_TRUE(allowedUndefined(u, &spec)) << spec.name << " refers to " << u;
}

TEST_P(TargetObject, HoldsOnlyItsAllowedWritableState)
{
    const std::string path = objectPath(GetParam().name);
    const std::vector<long> s = sizes(path);
    // The code size must be non-zero.
    EXPECT_GT(s[0], 0);
    const auto allowance = kWritableState.find(GetParam().name);
    // A module without an allowance must have zero .data and zero .bss.
    if (allowance == kWritableState.end()) {
        EXPECT_EQ(s[1], 0) << ".data";
        EXPECT_EQ(s[2], 0) << ".bss";
        return;
    }
    // Every writable symbol is one of the allowed file-scope variables, none is global.
    std::istringstream lines(run("nm", {"-C", "--defined-only", path}));
    std::set<std::string> writable;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Lines with fewer than three fields are skipped.
        if (!(fields >> address >> type >> name)) continue;
        // Upper-case D or B marks a global data or bss symbol, which is never allowed; lower case
        // marks a local one, which is collected.
        if (type == "D" || type == "B") ADD_FAILURE() << "global writable symbol " << name;
        if (type == "d" || type == "b") writable.insert(name);
    }
    // A module given an allowance is expected to keep at least one local writable symbol.
    EXPECT_FALSE(writable.empty());
    // Each collected name must appear in the allowance; read-only and code symbols are not
    // examined.
    for (const std::string& name : writable)
        EXPECT_NE(std::find(allowance->second.begin(), allowance->second.end(), name), allowance->second.end())
            << GetParam().name << " keeps " << name;
}

// One test per module, named after it.
INSTANTIATE_TEST_SUITE_P(Deliverables, TargetObject, ::testing::ValuesIn(modules()),
                         [](const ::testing::TestParamInfo<ModuleSpec>& info) { return info.param.name; });

TEST(TargetObjects, OutsideLayerStandsAloneAndIsNoDeliverable)
{
    const std::string path = outsidePath();
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " was not built";
    expectCortexM4FObject(path);
    const std::set<std::string> exported = nmSymbols({"-g", "--defined-only", path});
    // Exactly kOutside, no more and no fewer.
    EXPECT_EQ(exported, std::set<std::string>(kOutside.begin(), kOutside.end()));
    // nullptr spec: only __aeabi_ helpers and kStandard may be undefined.
    for (const std::string& u : nmSymbols({"-u", path})) EXPECT_TRUE(allowedUndefined(u, nullptr)) << u;
    const std::vector<long> s = sizes(path);
    // data and bss are summed; a parse failure gives -2 and fails as well.
    EXPECT_EQ(s[1] + s[2], 0);
}

TEST(TargetObjects, EveryObjectInTheFolderIsAKnownModule)
{
    // ASSERT first, since directory_iterator throws on a missing folder.
    ASSERT_TRUE(std::filesystem::is_directory(kModulesDir)) << kModulesDir;
    std::set<std::string> found;
    // Not recursive, so only top-level objects are seen and the outside/ subfolder is skipped;
    // stem drops ".o".
    for (const auto& entry : std::filesystem::directory_iterator(kModulesDir))
        if (entry.is_regular_file() && entry.path().extension() == ".o") found.insert(entry.path().stem().string());
    std::set<std::string> known;
    for (const ModuleSpec& m : modules()) known.insert(m.name);
    // Set equality: a stray object and a missing one both fail.
    EXPECT_EQ(found, known);
}

TEST(TargetObjects, AllLinkIntoOneImage)
{
    // Duplicate globals (two modules defining one name) and missing symbols both fail this link.
    qeltest::TempDir tmp;
    // A trivial main gives the link an entry point.
    qeltest::writeFile(tmp.file("main.c"), "int main(void) { return 0; }\n");
    std::vector<std::string> args;
    // QEL_ARM_CPU_FLAGS is split on whitespace into separate arguments, so no single flag may
    // contain a space.
    std::istringstream flags(QEL_ARM_CPU_FLAGS);
    for (std::string f; flags >> f;) args.push_back(f);
    args.push_back(tmp.file("main.c"));
    // Object files named on the command line are linked in, unlike library members, so each module
    // takes part even though main calls nothing.
    for (const ModuleSpec& m : modules()) args.push_back(objectPath(m.name));
    // nosys.specs supplies stub system calls for a bare-metal link; -lm supplies the maths
    // functions.
    for (const std::string& a : {outsidePath(), std::string("--specs=nosys.specs"), std::string("-lm"), std::string("-o"),
                                 tmp.file("all.elf")})
        args.push_back(a);
    const qeltest::RunResult r = qeltest::runBinary(tool("gcc"), args);
    // Besides the exit code, stderr is searched below for the two linker messages.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("multiple definition"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("undefined reference"), std::string::npos) << r.err;
    // Defined symbols of the linked image; every module entry must be among them.
    const std::set<std::string> image = nmSymbols({"--defined-only", tmp.file("all.elf")});
    for (const ModuleSpec& m : modules())
        for (const std::string& e : m.entries) EXPECT_TRUE(image.count(e)) << e;
}

TEST(TargetObjects, CrossBuildTakesUpAModuleFolderAddedLater)
{
    // An existing cross build must notice a folder whose modules.cmake appears after its first
    // configuration (libexport/ joins after math/ and cmodels/), or its objects silently go missing.
    qeltest::TempDir src, build;
    // Only cmake/QelModules.cmake is copied from the project into a scratch source tree, next to a
    // math/ folder holding one single-function module.
    const std::string project = QEL_PROJECT_DIR;
    std::filesystem::create_directories(src.file("cmake"));
    std::filesystem::copy_file(project + "/cmake/QelModules.cmake", src.file("cmake/QelModules.cmake"));
    std::filesystem::create_directories(src.file("math"));
    qeltest::writeFile(src.file("math/a.c"), "int alpha_entry(void) { return 1; }\n");
    qeltest::writeFile(src.file("math/modules.cmake"), "qel_module(alpha SOURCES a.c)\n");
    const std::string modulesDir = build.file("modules");
    // RunOptions named slow, with its fifth field at 120000 ms, passed to every cmake run below.
    const qeltest::RunOptions slow{{}, {}, {}, {}, std::chrono::milliseconds(120000)};
    // Configures the cmake/target-modules project with the ARM toolchain file, pointing it at the
    // scratch sources and a scratch output folder.
    const qeltest::RunResult configured = qeltest::runBinary(
        QEL_CMAKE_COMMAND,
        {"-S", project + "/cmake/target-modules", "-B", build.file("tree"), "-G", QEL_CMAKE_GENERATOR,
         "-DCMAKE_TOOLCHAIN_FILE=" + project + "/cmake/arm-none-eabi.cmake", "-DQEL_SOURCE_DIR=" + src.path(),
         "-DQEL_MODULES_DIR=" + modulesDir},
        slow);
    ASSERT_EQ(configured.exitCode, 0) << configured.out << configured.err;
    const std::vector<std::string> buildArgs = {"--build", build.file("tree")};
    qeltest::RunResult built = qeltest::runBinary(QEL_CMAKE_COMMAND, buildArgs, slow);
    ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
    // beta.o must not exist after the first build, so finding it later proves the rebuild produced
    // it.
    ASSERT_TRUE(std::filesystem::exists(modulesDir + "/alpha.o"));
    EXPECT_FALSE(std::filesystem::exists(modulesDir + "/beta.o"));

    // libexport/ and its modules.cmake appear only after configuration, and just --build runs
    // again, with no explicit reconfigure.
    std::filesystem::create_directories(src.file("libexport"));
    qeltest::writeFile(src.file("libexport/b.c"), "int beta_entry(void) { return 2; }\n");
    qeltest::writeFile(src.file("libexport/modules.cmake"), "qel_module(beta SOURCES b.c)\n");
    built = qeltest::runBinary(QEL_CMAKE_COMMAND, buildArgs, slow);
    ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
    ASSERT_TRUE(std::filesystem::exists(modulesDir + "/beta.o")) << built.out;
    // The new object must define exactly beta_entry as a global symbol.
    EXPECT_EQ(nmSymbols({"-g", "--defined-only", modulesDir + "/beta.o"}), std::set<std::string>{"beta_entry"});
}

}  // namespace

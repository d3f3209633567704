// Input table of pelvar for the host/target comparison (tests/modules/vectors/qelv.h): persons
// inside and outside the model, then updates with every class (and some outside 0..11), random
// speeds, flags and periods. Fixed point: every value exact.
#include "cmodels/motion/aar/pelvar.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

// One state is shared by the whole table and never reset between runs, so each run starts from
// what the previous one left, also after a refused SetParams.
PelvarState st;

// Appends every person-derived term, so the table shows whether a refused SetParams left them
// unchanged.
void model(Line& line)
{
    line.i(st.basal).i(st.weight_term).i(st.class1).i(st.class2_slow).i(st.class2_fast).i(st.class3)
        .i(st.class4589).i(st.class6).i(st.class7).i(st.class11);
}

}  // namespace

extern "C" void qelv_run_pelvar()
{
    Pelvar_Reset(&st);
    {
        Line line("Pelvar_Reset", 0);
        model(line);
    }
    Inputs in("Pelvar");
    uint32_t index = 0;
    for (uint32_t run = 0; run < 60; ++run) {
        // Every fourth run draws each field from a range slightly wider than the accepted one, so
        // some persons are refused and others are not.
        const bool outside = run % 4 == 3;
        const int32_t age = outside ? in.range(-5, 110) : in.range(0, 100);
        const int32_t gender = outside ? in.range(-1, 2) : in.range(0, 1);
        const int32_t height = outside ? in.range(40, 260) : in.range(50, 250);
        const int32_t weight = outside ? in.range(0, 310) : in.range(3, 300);
        {
            Line line("Pelvar_SetParams", run);
            line.i(age).i(gender).i(height).i(weight).i(Pelvar_SetParams(&st, age, gender, height, weight));
            model(line);
        }
        // Every third run sets a period from -3 to 5, covering the raising of zero and negative
        // periods; the other runs use 60.
        Pelvar_SetDuration(&st, run % 3 == 0 ? in.range(-3, 5) : 60);
        for (int n = 0; n < 90; ++n, ++index) {
            // Mostly classes from -1 to 12, one step beyond each end, and any int8 value on every
            // 23rd update.
            const int8_t c = (int8_t)(n % 23 == 7 ? in.range(-128, 127) : in.range(-1, 12));
            const int32_t speed[1] = {n % 5 == 0 ? in.range(-0x8000, 0x30000) : (n % 41 == 3 ? in.any() : 0)};
            const int32_t flags = n % 19 == 0 ? 0 : in.range(1, 3);
            // The 0x5A5A5A5A presets make any output that a call leaves unwritten visible in the
            // table.
            int32_t total = 0x5A5A5A5A, carries = 0x5A5A5A5A, rel = 0x5A5A5A5A, carriesRel = 0x5A5A5A5A;
            const int32_t r = Pelvar_Update(&st, &c, speed, flags, &total, &carries, &rel, &carriesRel);
            Line("Pelvar_Update", index)
                .i(c).i(speed[0]).i(flags).i(r).i(total).i(carries).i(rel).i(carriesRel).i(st.speed).i(st.total)
                .v(st.accumulator, PELVAR_CLASSES).v(st.carries, PELVAR_CLASSES);
        }
        int32_t total = 0, carries = 0, rel = 0, carriesRel = 0, count = 0;
        // Flags 3 requests both the total and the relative outputs at the end of each run.
        Pelvar_GetAccumulation(&st, 3, &total, &carries, &rel, &carriesRel, &count);
        Line("Pelvar_GetAccumulation", run).i(total).i(carries).i(rel).i(carriesRel).i(count).i(Pelvar_GetDuration(&st));
    }
}

// Throughput of the event display: "disp" formatting EVENT lines for a mix of sensor types and
// writing them, one flushed line at a time, to a file through the console's event output.
//
// Counters of every run:
//   lines_per_second        EVENT lines written per second of wall time
//   floor_lines_per_second  the same machine's floor in the same run: the line formatted with
//                           one snprintf and written with one write() per line to a file of the
//                           same kind, in rounds interleaved with the display's own (so that both
//                           see the same load; the floor's rounds are not in the display's time)
//   ratio_to_floor          lines_per_second / floor_lines_per_second (goal: at least 0.9)
//   bytes_per_line          average length of a line
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "console/command_disp.h"
#include "console/event_data_printer.h"
#include "console/event_output.h"
#include "platform/event_sink.h"
#include "console/sensor_events_dispatcher.h"
#include "device/sensor_types.h"

namespace {

constexpr uint64_t kRewindLines = 1 << 20;

SensorEvent event(uint32_t sensor, uint64_t timestamp) {
    SensorEvent e;
    std::memset(&e, 0, sizeof e);
    e.sensor = sensor;
    e.timestamp = timestamp;
    for (int i = 0; i < 64; ++i) e.data[i] = static_cast<uint8_t>(i * 7);
    return e;
}

void putFloats(SensorEvent& e, std::initializer_list<float> values) {
    int at = 0;
    for (float v : values) {
        std::memcpy(e.data + at, &v, 4);
        at += 4;
    }
}

// What a busy device streams: mostly motion sensors, some counters, gestures and raw blocks.
std::vector<SensorEvent> eventMix() {
    std::vector<SensorEvent> mix;
    uint64_t t = 1000000;
    auto add = [&](uint32_t sensor, std::initializer_list<float> floats) {
        SensorEvent e = event(sensor, t += 1250);
        if (floats.size()) putFloats(e, floats);
        mix.push_back(e);
    };
    for (int round = 0; round < 4; ++round) {
        add(SENSOR_ACCELEROMETER, {0.012f, -0.981f, 9.806f});
        add(SENSOR_GYROSCOPE, {0.5f, -1.25f, 0.0625f});
        add(SENSOR_ACCELEROMETER | QEL_SENSOR_WAKEUP_FLAG, {0.1f, 0.2f, 0.3f});
        add(SENSOR_MAGNETOMETER, {21.5f, -4.75f, 40.125f});
        add(SENSOR_GAME_ROTATION_VECTOR, {0.7071f, 0.0f, 0.7071f, 0.0f, 0.01f});
        add(SENSOR_RAW_ACCELEROMETER, {});
        add(SENSOR_RAW_GYROSCOPE, {});
    }
    add(SENSOR_ROTATION_VECTOR, {1.0f, 0.0f, 0.0f, 0.0f, 0.5f});
    add(SENSOR_UNCAL_GYROSCOPE, {0.1f, 0.2f, 0.3f, 0.01f, 0.02f, 0.03f});
    add(SENSOR_STEP_COUNTER, {});
    add(SENSOR_PRESSURE, {});
    add(SENSOR_TEMPERATURE, {23.5f});
    add(SENSOR_BAC, {});
    add(SENSOR_TAP, {});
    add(SENSOR_CUSTOM0, {});  // 64 raw bytes
    return mix;
}

// The floor of the same machine in the same run: each event's EVENT line formatted with one
// snprintf (header and three payload floats) and written with one write() per line to fd.
// Seconds for lines more lines; written counts the lines in the file so far, which is written
// over again from the start every kRewindLines lines, as the display's is. -1 when a write fails.
double floorSeconds(int fd, const std::vector<SensorEvent>& mix, uint64_t lines, uint64_t& written) {
    using Clock = std::chrono::steady_clock;
    char line[512];
    const Clock::time_point start = Clock::now();
    for (uint64_t n = written; n < written + lines; ++n) {
        const SensorEvent& e = mix[n % mix.size()];
        float v[3];
        std::memcpy(v, e.data, sizeof v);
        const int size = std::snprintf(
            line, sizeof line, "EVENT %c %s id: 0x%08x t: %10llu us: %d data: %f %f %f %d\n",
            qel_sensor_event_status_letter(e.status), qel_sensor_type_name(e.sensor), e.sensor,
            static_cast<unsigned long long>(e.timestamp), static_cast<int>(e.status),
            static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]),
            static_cast<int>(e.data[24]));
        if (::write(fd, line, static_cast<std::size_t>(size)) != size) return -1;
        if ((n + 1) % kRewindLines == 0) ::lseek(fd, 0, SEEK_SET);
    }
    written += lines;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// disp writing to a file through the event output the console uses (a stream over the file's
// descriptor, flushed once per event).
void runDisplay(benchmark::State& state, std::initializer_list<const char*> commands) {
    // Lines of a floor round, after as many of the display's.
    constexpr uint64_t kFloorRound = 50000;
    FILE* file = std::tmpfile();
    FILE* floorFile = std::tmpfile();
    if (!file || !floorFile) {
        state.SkipWithError("no temporary file");
        return;
    }
    const int fd = fileno(file);
    {
        const std::vector<SensorEvent> mix = eventMix();
        uint64_t floorLines = 0;
        double floorTime = floorSeconds(fileno(floorFile), mix, kFloorRound, floorLines);
        EventDataPrinter printer;
        EventOutput output;
        FILE* stream = openEventStream(fd, "bench", false);
        output.setFile(stream);
        SensorEventsDispatcher dispatcher;
        CommandDisplay disp(&dispatcher, &output, &printer);
        for (const char* command : commands) disp.execute(command);

        std::size_t i = 0;
        uint64_t lines = 0;
        double bytes = 0;
        using Clock = std::chrono::steady_clock;
        double seconds = 0;
        Clock::time_point start = Clock::now();
        for (auto _ : state) {
            disp.onSensorEvent(mix[i]);
            if (++i == mix.size()) i = 0;
            if (++lines % kRewindLines == 0) {  // keep the file small: write it over again
                EventOutput::ScopedLock lock(output);
                bytes += static_cast<double>(::lseek(fd, 0, SEEK_CUR));
                ::lseek(fd, 0, SEEK_SET);
            }
            if (lines % kFloorRound == 0) {
                seconds += std::chrono::duration<double>(Clock::now() - start).count();
                state.PauseTiming();
                const double round = floorSeconds(fileno(floorFile), mix, kFloorRound, floorLines);
                if (round < 0) {
                    state.SkipWithError("cannot write the floor's file");
                    break;
                }
                floorTime += round;
                state.ResumeTiming();
                start = Clock::now();
            }
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        const double floor = floorTime > 0 ? static_cast<double>(floorLines) / floorTime : 0;
        {
            EventOutput::ScopedLock lock(output);
            bytes += static_cast<double>(::lseek(fd, 0, SEEK_CUR));
        }
        const double rate = static_cast<double>(state.iterations()) / seconds;
        state.counters["lines_per_second"] = rate;
        state.counters["floor_lines_per_second"] = floor;
        state.counters["ratio_to_floor"] = floor > 0 ? rate / floor : 0;
        state.counters["bytes_per_line"] = bytes / static_cast<double>(state.iterations());
        output.setFile(stdout);
        std::fclose(stream);
    }
    std::fclose(file);
    std::fclose(floorFile);
}

void BM_DisplayEventLines(benchmark::State& state) {
    runDisplay(state, {});
}

void BM_DisplayEventLinesWithStatsAndHostTime(benchmark::State& state) {
    // Statistics and host time: one STATS line after each data line, and a clock read.
    runDisplay(state, {"stats on", "hosttime on"});
}

}  // namespace

BENCHMARK(BM_DisplayEventLines)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_DisplayEventLinesWithStatsAndHostTime)->MinTime(1.0)->UseRealTime();

BENCHMARK_MAIN();

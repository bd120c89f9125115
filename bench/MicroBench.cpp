// Micro-benchmarks of what runs for every byte, every frame and every table refresh: the frame
// reader on valid frames, on frames mixed with noise and on pure garbage (with a count of
// allocations, which must stay zero); the engine's Step in each of its sequences; the row texts of
// a 16-entry table with its labelling.
//
//     kordex-bench-micro [--summary=FILE] [Google Benchmark options]
//
// --summary writes the rows of the overall table (scripts/bench.sh) to FILE.
#include "bench/AllocCount.h"
#include "bench/BenchReport.h"
#include "bench/EngineTrace.h"
#include "catalogue/ModuleRow.h"
#include "engine/StackEngine.h"
#include "protocol/Frame.h"
#include "link/FrameReader.h"
#include "sim/SimConfig.h"
#include "sim/SimInstrument.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// --- Byte streams for the frame reader -----------------------------------------------------------

// Hands out a byte stream in blocks of a fixed size, from the start again when it runs out. The
// streams end on a frame boundary, so the repetition cuts no frame.
class CCyclicSource : public IByteSource
{
public:
    CCyclicSource(const std::vector<uint8_t>& stream, uint32_t block) : m_stream(stream), m_nBlock(block) {}

    uint32_t Receive(uint8_t* buf, uint32_t capacity) override
    {
        const uint32_t n = std::min(capacity, m_nBlock);
        const std::size_t size = m_stream.size();
        const std::size_t first = std::min<std::size_t>(n, size - m_nPos);
        std::memcpy(buf, m_stream.data() + m_nPos, first);
        if (first < n)
            std::memcpy(buf + first, m_stream.data(), n - first);
        m_nPos = (m_nPos + n) % size;
        m_nBytes += n;
        return n;
    }

    const std::vector<uint8_t>& m_stream;
    uint32_t m_nBlock;
    std::size_t m_nPos = 0;
    uint64_t m_nBytes = 0; // handed out so far
};

std::vector<uint8_t> RegisterFrame(uint8_t address, uint16_t word, uint32_t value)
{
    return EncodeRegisterFrame({address, word, value});
}

std::vector<uint8_t> RandomRegisterFrame(std::mt19937& rng)
{
    return RegisterFrame(static_cast<uint8_t>(rng() & 0x7F), static_cast<uint16_t>(rng()), rng());
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

enum class Stream
{
    Register, // register frames only, as while a sequence runs
    Mixed,    // register frames and the long kinds of unasked frames
    Noisy,    // register frames with random bytes between them, about half the bytes
    Garbage,  // random bytes
};

constexpr std::size_t kStreamBytes = 128 * 1024; // larger than any branch history or L1

const std::vector<uint8_t>& StreamBytes(Stream kind)
{
    static std::map<Stream, std::vector<uint8_t>> cache;
    auto found = cache.find(kind);
    if (found != cache.end())
        return found->second;

    std::mt19937 rng(20240601u + static_cast<unsigned>(kind));
    std::vector<uint8_t> s;
    uint64_t sequence = 0;
    const uint8_t rotation[] = {2, 0, 2, 4, 2, 1, 2, 3};
    while (s.size() < kStreamBytes)
    {
        switch (kind)
        {
        case Stream::Register:
            Append(s, RandomRegisterFrame(rng));
            break;
        case Stream::Mixed:
        {
            const uint8_t k = rotation[sequence % std::size(rotation)];
            Append(s, k == FRAME_KIND_REGISTER ? RandomRegisterFrame(rng) : SimHeartbeatFrame(k, sequence));
            ++sequence;
            break;
        }
        case Stream::Noisy:
        {
            const uint32_t noise = rng() % 23; // 11 on average, as many as a register frame has
            for (uint32_t i = 0; i < noise; ++i)
                s.push_back(static_cast<uint8_t>(rng()));
            Append(s, RandomRegisterFrame(rng));
            break;
        }
        case Stream::Garbage:
            s.push_back(static_cast<uint8_t>(rng()));
            break;
        }
    }
    return cache.emplace(kind, std::move(s)).first->second;
}

void ReadFrames(benchmark::State& state, Stream kind)
{
    CCyclicSource source(StreamBytes(kind), FRAME_READER_BUFFER);
    CFrameReader reader(&source);

    // A fixed number of calls outside the timing first: none may allocate.
    const uint64_t before = AllocationCount();
    for (int i = 0; i < 100000; ++i)
    {
        uint32_t len = 0;
        benchmark::DoNotOptimize(reader.ReadFrame(len));
    }
    if (AllocationCount() != before)
    {
        state.SkipWithError("CFrameReader::ReadFrame allocated");
        return;
    }

    source.m_nBytes = 0;
    uint64_t frames = 0;
    const uint64_t allocationsBefore = AllocationCount();
    for (auto _ : state)
    {
        uint32_t len = 0;
        const uint8_t* frame = reader.ReadFrame(len);
        benchmark::DoNotOptimize(frame);
        frames += frame != nullptr;
    }
    const uint64_t allocations = AllocationCount() - allocationsBefore;
    state.SetBytesProcessed(static_cast<int64_t>(source.m_nBytes));
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(frames != 0 ? frames : 1);
    if (allocations != 0)
        state.SkipWithError("CFrameReader::ReadFrame allocated");
}
BENCHMARK_CAPTURE(ReadFrames, valid_register_frames, Stream::Register);
BENCHMARK_CAPTURE(ReadFrames, valid_mixed_kinds, Stream::Mixed);
BENCHMARK_CAPTURE(ReadFrames, frames_with_noise, Stream::Noisy);
BENCHMARK_CAPTURE(ReadFrames, pure_garbage, Stream::Garbage);

// --- The engine ----------------------------------------------------------------------------------

SimConfig Instrument(const char* file)
{
    SimConfig config;
    std::string error;
    if (!LoadSimConfig(std::string(KORDEX_SIM_INSTRUMENTS_DIR) + "/" + file, config, error))
        Say(FromUtf8(error));
    return config;
}

// The recorded sequences, and an engine that has read the full stack (the start of a write).
struct Traces
{
    EngineTrace m_read;
    EngineTrace m_pnp16;
    EngineTrace m_pnp0;
    EngineTrace m_write;
};

const Traces& RecordedTraces()
{
    static const Traces traces = [] {
        Traces t;
        {
            CSimInstrument instrument(Instrument("full-stack.json"));
            CStackEngine engine;
            t.m_read = RecordSequence(engine, instrument, TraceSequence::Read);
            t.m_write = RecordSequence(engine, instrument, TraceSequence::Write);
        }
        {
            CSimInstrument instrument(Instrument("full-stack.json"));
            CStackEngine engine;
            t.m_pnp16 = RecordSequence(engine, instrument, TraceSequence::PlugAndPlay);
        }
        {
            CSimInstrument instrument(Instrument("empty.json"));
            CStackEngine engine;
            t.m_pnp0 = RecordSequence(engine, instrument, TraceSequence::PlugAndPlay);
        }
        return t;
    }();
    return traces;
}

// Replays one sequence per iteration. Reported: time per Step call (the iteration over the calls
// it makes) and, from one separate replay, the longest single call, which is how long the link
// thread holds the engine's lock at most in that sequence.
void EngineStep(benchmark::State& state, const EngineTrace* (*pick)(const Traces&), TraceSequence sequence,
                std::size_t expectModules)
{
    const EngineTrace& trace = *pick(RecordedTraces());
    if (!trace.m_bDone)
    {
        state.SkipWithError("the recorded sequence did not finish");
        return;
    }
    CStackEngine engine;
    if (sequence == TraceSequence::Write)
        ReplaySequence(engine, RecordedTraces().m_read, TraceSequence::Read); // a read list to write

    // One replay with each call timed on its own.
    int64_t longest = 0;
    {
        ArmSequence(engine, sequence);
        uint64_t steps = 0;
        TraceRequest sent;
        for (const TraceFrame& f : trace.m_frames)
        {
            const int64_t t0 = NowNs();
            FeedFrame(engine, f, sent, steps);
            longest = std::max(longest, NowNs() - t0);
        }
        if (steps != trace.m_nSteps || !SequenceDone(engine, sequence) || engine.m_modules.size() != expectModules)
        {
            state.SkipWithError("the replay took another course than the recording");
            return;
        }
    }

    const uint64_t allocationsBefore = AllocationCount();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ReplaySequence(engine, trace, sequence));
        benchmark::ClobberMemory();
    }
    const double allocations = static_cast<double>(AllocationCount() - allocationsBefore);
    const double steps = static_cast<double>(trace.m_nSteps);
    // The status text at each change of state and the growing list allocate; counted, not judged.
    state.counters["allocs_per_step"] = allocations / (steps * static_cast<double>(state.iterations()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(trace.m_nSteps));
    state.counters["steps"] = steps;
    // Seconds per call (shown with an SI prefix, e.g. "61n").
    state.counters["s_per_step"] =
        benchmark::Counter(steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["longest_step_us"] = static_cast<double>(longest) / 1000.0;
}
BENCHMARK_CAPTURE(EngineStep, read_16_modules, [](const Traces& t) { return &t.m_read; }, TraceSequence::Read,
                  std::size_t{16});
BENCHMARK_CAPTURE(EngineStep, plugandplay_16_modules, [](const Traces& t) { return &t.m_pnp16; },
                  TraceSequence::PlugAndPlay, std::size_t{16});
BENCHMARK_CAPTURE(EngineStep, plugandplay_polling_0_modules, [](const Traces& t) { return &t.m_pnp0; },
                  TraceSequence::PlugAndPlay, std::size_t{0});
BENCHMARK_CAPTURE(EngineStep, write_16_entries, [](const Traces& t) { return &t.m_write; },
                  TraceSequence::Write, std::size_t{16});

// --- Table rows ----------------------------------------------------------------------------------

// One refresh of the table's texts: label the list, then the eleven cell texts of every row.
void ModuleRows(benchmark::State& state, bool afterPlugAndPlay)
{
    CStackEngine engine;
    if (afterPlugAndPlay)
        ReplaySequence(engine, RecordedTraces().m_pnp16, TraceSequence::PlugAndPlay);
    else
        ReplaySequence(engine, RecordedTraces().m_read, TraceSequence::Read);
    if (engine.m_modules.size() != 16)
    {
        state.SkipWithError("the list does not hold 16 entries");
        return;
    }
    for (auto _ : state)
    {
        if (afterPlugAndPlay)
            engine.LabelPositionsAfterPlugAndPlay();
        else
            engine.LabelPositions();
        for (const ModuleEntry& e : engine.m_modules)
        {
            auto row = ModuleRowTexts(e);
            benchmark::DoNotOptimize(row);
        }
    }
    state.counters["rows"] = benchmark::Counter(16.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(ModuleRows, read_list_16, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ModuleRows, plugandplay_list_16, true)->Unit(benchmark::kMicrosecond);

// --- The summary for scripts/bench.sh ------------------------------------------------------------

// Shows the runs as the console reporter does and keeps them for the summary.
class CSummaryReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, so a log file stays plain.
    CSummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
        {
            // With repetitions the aggregates come after the runs: the median takes their place.
            std::string name = r.benchmark_name();
            if (r.run_type == Run::RT_Aggregate)
            {
                if (r.aggregate_name != "median")
                    continue;
                name.resize(name.size() - std::strlen("_median"));
            }
            auto it = std::find_if(m_runs.begin(), m_runs.end(), [&](const auto& p) { return p.first == name; });
            if (it != m_runs.end())
                it->second = r;
            else
                m_runs.emplace_back(name, r); // in the order the benchmarks ran
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::vector<std::pair<std::string, Run>> m_runs;
};

double Counter(const benchmark::BenchmarkReporter::Run& r, const char* name)
{
    const auto it = r.counters.find(name);
    return it == r.counters.end() ? 0.0 : static_cast<double>(it->second);
}

void Summarise(const CSummaryReporter& reporter, CBenchSummary& summary)
{
    constexpr double kMB = 1e6;
    for (const auto& [fullName, run] : reporter.m_runs)
    {
        // "Function/case".
        const std::size_t slash = fullName.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string name = fullName.substr(0, slash);
        std::string which = fullName.substr(slash + 1);
        which = which.substr(0, which.find('/'));
        if (name == "ReadFrames")
        {
            const bool valid = which.find("valid") != std::string::npos;
            BenchRow row;
            row.m_strName = L"frame reader: " + FromUtf8(which);
            if (run.error_occurred)
            {
                row.m_strMeasured = FromUtf8(run.error_message);
                row.m_strMet = L"NO";
                summary.Add(row);
                continue;
            }
            const double mbps = Counter(run, "bytes_per_second") / kMB;
            row.m_strMeasured = Fixed(mbps, 0) + L" MB/s, " + Fixed(Counter(run, "allocs_per_frame"), 0) +
                                L" allocs/frame";
            if (valid)
            {
                row.m_strTarget = L"> 200 MB/s, 0 allocs";
                row.m_strMet = mbps > 200.0 ? L"yes" : L"NO";
            }
            else
                row.m_strTarget = L"0 allocs";
            if (!valid)
                row.m_strMet = L"yes"; // an allocation would have failed the run above
            summary.Add(row);
        }
        else if (name == "EngineStep")
        {
            BenchRow row;
            row.m_strName = L"engine Step: " + FromUtf8(which);
            row.m_strMeasured = run.error_occurred
                                    ? FromUtf8(run.error_message)
                                    : Fixed(Counter(run, "s_per_step") * 1e9, 0) + L" ns/step, longest " +
                                          Fixed(Counter(run, "longest_step_us"), 1) + L" us, " +
                                          Fixed(Counter(run, "allocs_per_step"), 2) + L" allocs/step";
            summary.Add(row);
        }
        else if (name == "ModuleRows")
        {
            BenchRow row;
            row.m_strName = L"table rows: " + FromUtf8(which);
            row.m_strMeasured = run.error_occurred
                                    ? FromUtf8(run.error_message)
                                    : Fixed(run.GetAdjustedRealTime(), 1) + L" us per 16 rows";
            summary.Add(row);
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    std::string summaryPath;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
    {
        std::string value;
        if (i > 0 && OptionValue(argv[i], "--summary", value))
            summaryPath = value;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    RecordedTraces(); // record before any timing
    CSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (!summaryPath.empty())
    {
        CBenchSummary summary;
        Summarise(reporter, summary);
        if (!summary.Write(summaryPath))
        {
            Say(FromUtf8("cannot write " + summaryPath));
            return 1;
        }
    }
    return 0;
}

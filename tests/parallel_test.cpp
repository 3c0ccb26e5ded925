// The window search on several workers gives the bytes it gives on one: the
// same structures, scores and order, run after run. And many programs solved
// at once on the worker pool come out as they do one at a time.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/rna.h"
#include "core/solution.h"
#include "core/solve_pool.h"
#include "core/window_oracle.h"
#include "core/workers.h"
#include "tests/run_program.h"

namespace {

// A FASTA file in /tmp that goes with its owner.
struct TempFasta {
    std::string path;
    explicit TempFasta(const std::string& seq)
    {
        char name[] = "/tmp/zelvra_parallel_XXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        path = name;
        std::ofstream(path) << ">t\n" << seq << "\n";
    }
    ~TempFasta() { std::remove(path.c_str()); }
};

void one_processor()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The document without the processor time, which differs from run to run.
std::string without_time(const std::string& out)
{
    const std::size_t at = out.rfind("\"time\": \"");
    return at == std::string::npos ? out : out.substr(0, at);
}

// One whole run, by the options that make it.
struct RunCase {
    std::string name;  // names the test: letters, digits and underscores
    std::string sequence;  // empty: the bundled example PKB103
    std::string sets;
    bool json;
};

std::string case_name(const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; }

std::vector<std::string> options_of(const RunCase& c, const std::string& path)
{
    std::vector<std::string> args = {"-i", path, "-n", c.sets};
    if (c.json) {
        args.push_back("-j");
        args.push_back("on");
    }
    return args;
}

class SameOutput : public ::testing::TestWithParam<RunCase> {};

TEST_P(SameOutput, OnOneWorkerAndOnAll)
{
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2)
        GTEST_SKIP() << "one processor: nothing runs side by side";
    const RunCase& c = GetParam();
    const std::unique_ptr<TempFasta> own = c.sequence.empty() ? nullptr : std::make_unique<TempFasta>(c.sequence);
    const std::vector<std::string> args = options_of(c, own ? own->path : "examples/PKB103.fa");
    const Outcome single = run(args, ZELVRA_SOURCE_DIR, one_processor);
    const Outcome all = run(args);
    const Outcome again = run(args);
    ASSERT_EQ(single.status, 0) << single.out << single.err;
    ASSERT_EQ(all.status, 0) << all.out << all.err;
    EXPECT_NE(single.out.find(c.json ? "\"error\": \"0\"" : "Structure"), std::string::npos);
    EXPECT_EQ(without_time(all.out), without_time(single.out));
    EXPECT_EQ(without_time(again.out), without_time(single.out));
}

// Short sequences whose searches store many structures over several sets,
// with ties between a structure and its level-swapped twin. "hairpins" asks
// the most windows and programs of the pool, in the least time.
const std::string kKnot = "GGGCGCAAAGCGCCCAUAUAGGCGC";
const std::string kHairpins = "GGGGAAACCCCAUGCGCAAAAGCGC";
const std::string kRepeats = "GCGCAUAUGCGCAAAGCGCAUAUGC";

INSTANTIATE_TEST_SUITE_P(ParallelSearch, SameOutput,
                         ::testing::Values(RunCase{"PKB103_1", "", "1", false},
                                           RunCase{"PKB103_3_json", "", "3", true},
                                           RunCase{"knot_3", kKnot, "3", false},
                                           RunCase{"hairpins_3_json", kHairpins, "3", true},
                                           RunCase{"repeats_2", kRepeats, "2", false}),
                         case_name);

// A program the search needs that the solver cannot solve (its memory limit,
// or an allocation that fails around it) ends the run with one line and
// status 255, on one worker and on all alike: never a shorter answer that
// passes for a success. A solve that fails only because others ran beside
// it is no failure of the run: on all workers the run answers as on one.
struct FaultCase {
    RunCase run;
    std::string fault;  // ZELVRA_INJECT; empty for none
    int status;
    std::string pattern;  // the whole output, for status 255
};

class SolverFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SolverFault, SameOutcomeOnOneWorkerAndOnAll)
{
    const FaultCase& c = GetParam();
    const std::unique_ptr<TempFasta> own =
        c.run.sequence.empty() ? nullptr : std::make_unique<TempFasta>(c.run.sequence);
    const std::vector<std::string> args = options_of(c.run, own ? own->path : "examples/PKB103.fa");
    const auto inject = [&c] {
        if (!c.fault.empty())
            setenv("ZELVRA_INJECT", c.fault.c_str(), 1);
    };
    const Outcome single = run_binary(ZELVRA_FAULTS_BINARY, args, ZELVRA_SOURCE_DIR, [&] {
        inject();
        one_processor();
    });
    const Outcome all = run_binary(ZELVRA_FAULTS_BINARY, args, ZELVRA_SOURCE_DIR, inject);
    EXPECT_EQ(all.status, c.status) << all.out << all.err;
    EXPECT_EQ(single.status, c.status) << single.out << single.err;
    if (c.status == 0) {
        // The answer of the program as shipped.
        const std::string want = without_time(run(args).out);
        EXPECT_NE(want.find(c.run.json ? "\"error\": \"0\"" : "Structure"), std::string::npos);
        EXPECT_EQ(without_time(all.out), want);
        EXPECT_EQ(without_time(single.out), want);
    } else {
        EXPECT_TRUE(std::regex_match(all.out, std::regex(c.pattern))) << all.out;
        EXPECT_EQ(single.out, all.out);
    }
}

const std::string kFailedWindow = "The MIP solver failed on the window "
                                  "\\[-?[0-9]+\\.[0-9]{6}, -?[0-9]+\\.[0-9]{6}\\]: memory limit reached\\.\n";
const std::string kNoMemory = "Not enough memory for solving the integer programs\\.\n";

INSTANTIATE_TEST_SUITE_P(
    ParallelSearch, SolverFault,
    ::testing::Values(FaultCase{{"fail", "", "2", false}, "fail", 255, kFailedWindow},
                      FaultCase{{"fail_json", "", "2", true}, "fail", 255, kFailedWindow},
                      FaultCase{{"throw", "", "2", false}, "throw", 255, kNoMemory},
                      FaultCase{{"throw_json", "", "2", true}, "throw", 255, kNoMemory},
                      FaultCase{{"fails_beside_others", kHairpins, "3", true}, "crowded", 0, ""},
                      FaultCase{{"no_fault", "", "2", false}, "", 0, ""}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.run.name; });

// Under an address-space limit the run either completes with its answer or
// ends with one line and status 255: never an abort.
TEST(ParallelSearch, TightAddressSpaceEndsCleanly)
{
    const std::vector<std::string> args = {"-i", "examples/PKB103.fa", "-n", "2"};
    const Outcome free = run(args);
    ASSERT_EQ(free.status, 0);
    for (const unsigned long long mib : {200ull, 510ull, 530ull, 560ull, 700ull}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const Outcome limited = run(args, ZELVRA_SOURCE_DIR, [mib] {
            const rlimit limit{mib << 20, mib << 20};
            setrlimit(RLIMIT_AS, &limit);
        });
        ASSERT_TRUE(limited.status == 0 || limited.status == 255) << limited.status << limited.err;
        if (limited.status == 0)
            EXPECT_EQ(limited.out, free.out);
        else
            EXPECT_EQ(std::count(limited.out.begin(), limited.out.end(), '\n'), 1) << limited.out;
    }
}

// A job's virtual-memory cap that holds the run on one worker holds it on
// all: fewer workers start, none is refused, and the answer is the same.
TEST(ParallelSearch, AddressSpaceLimitOfAJobGivesTheSameAnswer)
{
    const std::vector<std::string> args = {"-i", "examples/PKB103.fa", "-n", "2", "-j", "on"};
    const Outcome free = run(args);
    ASSERT_EQ(free.status, 0) << free.out;
    const auto limited = [](bool pinned) {
        return [pinned] {
            const rlimit limit{500000ull << 10, 500000ull << 10};
            setrlimit(RLIMIT_AS, &limit);
            if (pinned)
                one_processor();
        };
    };
    for (const bool pinned : {true, false}) {
        SCOPED_TRACE(pinned ? "one processor" : "all processors");
        const Outcome r = run(args, ZELVRA_SOURCE_DIR, limited(pinned));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(without_time(r.out), without_time(free.out));
    }
}

// Many programs of one model (windows, with and without cuts of structures
// found) solved at once by eight workers, against the same programs solved
// one by one on the caller's thread.
TEST(SolvePool, ConcurrentSolvesMatchSequentialOnes)
{
    std::vector<std::vector<float>> p(14, std::vector<float>(14, 0.0f));
    const std::vector<std::pair<std::pair<int, int>, float>> probs = {
        {{0, 5}, 0.15f}, {{0, 8}, 0.3f}, {{1, 4}, 0.25f}, {{1, 7}, 0.25f},
        {{4, 13}, 0.6f}, {{5, 12}, 0.45f}, {{7, 13}, 0.1f}, {{8, 12}, 0.05f}};
    for (const auto& e : probs)
        p[e.first.first][e.first.second] = e.second;
    const Rna rna = Rna::with_probabilities("t", "GGAACCACCAAAGG", p);

    std::vector<ProgramKey> keys;
    SolvePool one(energy_program_solver(rna, 0.7), 1);
    for (int a = 0; a < 12; ++a)
        for (int b = a; b < 12; ++b)
            keys.push_back({-1.2 + 0.15 * a, -1.2 + 0.15 * b, {}});
    // Cuts of the structures the windows gave, plain and mirrored.
    const std::size_t plain = keys.size();
    for (std::size_t i = 0; i < plain; i += 7) {
        const ProgramResult r = one.get(keys[i]);
        if (r.status != 0)
            continue;
        ProgramKey k = keys[i];
        k.cuts.push_back({r.chosen, false});
        keys.push_back(k);
        k.cuts.push_back({r.chosen, true});
        keys.push_back(k);
    }

    const double floor = -1.2;
    for (int round = 0; round < 3; ++round) {
        SolvePool many(energy_program_solver(rna, 0.7), 8);
        for (std::size_t i = 0; i < keys.size(); ++i)
            many.prefetch(keys[i], {0, static_cast<long long>((i * 7919 + round) % keys.size())},
                          i % 3 == 0 ? &floor : nullptr);
        for (std::size_t i = keys.size(); i-- > 0;) {
            const ProgramResult want = one.get(keys[i]);
            const ProgramResult got = many.get(keys[i]);
            ASSERT_EQ(got.status, want.status) << i;
            if (want.status != 0)
                continue;
            EXPECT_EQ(got.tenths, want.tenths) << i;
            EXPECT_EQ(got.accuracy, want.accuracy) << i;
            EXPECT_EQ(got.chosen, want.chosen) << i;
            EXPECT_EQ(got.obj2M, want.obj2M) << i;
        }
    }
}

// The room a run keeps: the tables of the engine must fit, or the run is
// refused with figures that add up; then as many workers start as the
// processors allowed and every budget hold, each thread with its stack and
// arena besides its solver, and fewer (down to the caller's own thread)
// rather than none. How many processors are online plays no part: a job
// pinned to one processor of a 64-processor node runs as on one.
TEST(Workers, RoomForTheWorkersThatStart)
{
    const std::uint64_t MiB = 1ull << 20;
    // A 25-letter molecule's worker, as measured with the default 8 MiB stack.
    const WorkerCost cost{70 * MiB, 8 * MiB + 4096, 64 * MiB};
    const std::uint64_t in_use = 20 * MiB;  // the process before the search
    const std::optional<std::uint64_t> none;
    struct Case {
        const char* what;
        int letters;
        int allowed;  // processors the process may run on
        std::optional<std::uint64_t> address_limit;
        std::optional<std::uint64_t> physical;
        int workers;          // 0: refused
        std::string refusal;  // the message when refused
    };
    const std::vector<Case> cases = {
        {"no limit", 25, 8, none, 20000 * MiB, 8, ""},
        {"ulimit -v 500000", 25, 8, 500000ull << 10, none, 3, ""},
        {"ulimit -v 500000 on one processor", 25, 1, 500000ull << 10, none, 1, ""},
        {"64 processors, 4 GB per job", 25, 64, 4000 * MiB, none, 28, ""},
        {"64 processors, ulimit -v 500000", 25, 64, 500000ull << 10, none, 3, ""},
        {"room for the caller's thread only", 25, 8, 150 * MiB, none, 1, ""},
        {"memory available for two solvers", 25, 8, none, 150 * MiB, 2, ""},
        {"a limit below what the tables need", 100, 8, 600 * MiB, none, 0,
         "The sequence has 100 letters; its tables need 774 MiB but only 580 MiB are available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryRoom room;
        room.physical = c.physical;
        if (c.address_limit)
            room.address = *c.address_limit - in_use;
        const std::string refusal = Rna::size_error(c.letters, smallest(room));
        EXPECT_EQ(refusal, c.refusal);
        if (refusal.empty()) {
            EXPECT_EQ(workers_within(c.allowed, room, cost), c.workers);
        }
    }
    // Data limits count the stacks, not the arenas' reserved space.
    MemoryRoom data_bound;
    data_bound.data = 200 * MiB;
    EXPECT_EQ(workers_within(8, data_bound, cost), 2);
}

// The pool never holds more solver instances than the memory left holds:
// with about 100 MiB of address space to spare, one worker, whatever the
// processors.
TEST(Workers, BoundedByTheMemoryLeft)
{
    const Rna rna = Rna::with_probabilities("t", "GGGGAAACCCCAUGCGCAAAAGCGC",
                                            std::vector<std::vector<float>>(25, std::vector<float>(25, 0.1f)));
    EXPECT_GE(workers_for(rna, 4), 1);
    EXPECT_LE(workers_for(rna, 4), 4);
    EXPECT_EQ(workers_for(rna, 1), 1);
    EXPECT_GE(usable_processors(), 1);

    const pid_t pid = fork();
    if (pid == 0) {
        if (!limit_address_space_to_use_plus(100ull << 20))
            _exit(2);
        _exit(workers_for(rna, 64) == 1 ? 0 : 1);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

} // namespace

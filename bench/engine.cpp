// Benchmark of the pairing-probability engine: time of the inside pass
// (calculate_partition_function) and of the outside pass
// (calculate_posterior), and peak memory, on random sequences.
//
//   bench_engine [-p parameter-file] [-i] [N ...]
//
// -i times the inside pass alone. Without lengths it runs 40 60 80 100 120 150
// (150 takes minutes and about 4 GiB). Run it from the repository root so
// that rna1999.dG is found, or name the file with -p. Times are processor
// seconds of the call (wall-clock seconds of the inside pass in brackets);
// "gap cells/s" is the number of cells of the five inside four-index tables
// per processor second of the inside pass; "need" is what the inside tables
// (five segment, five four-index and three rolling tables) take, "need all"
// adds the outside tables; "ratio" is the peak resident memory of the inside
// pass over its need. Memory that the allocator keeps from an earlier length
// is not counted again, so give one length per run for an exact peak.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/nupack.h"

namespace {

// A field of /proc/self/status in KiB (VmRSS, VmHWM), or -1.
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Lets VmHWM restart from the current resident size, so that each length
// reports its own peak.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out.flush());
}

std::string random_sequence(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    for (int k = 0; k < n; ++k) s += "ACGU"[rng() % 4];
    return s;
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// Bytes of the inside pass's own tables: five segment tables, five
// four-index tables and three rolling tables at their largest, long double.
double inside_table_bytes(int n) {
    const double ld = sizeof(long double);
    double roll = 0;
    for (int d = 2; d <= n + 1; ++d) roll = std::max(roll, double(DPTableX<long double>::cells(d, n)));
    return ld * (5.0 * DPTable2<long double>::cells(n) + 5.0 * DPTable4<long double>::cells(n) +
                 3.0 * roll);
}

// Wall-clock and processor time of one call; the processor time is the fair
// measure on a shared machine, since the engine runs on one thread.
struct Timing {
    double wall = 0, cpu = 0;
};

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

template <class F>
Timing time_call(F f) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds();
    f();
    Timing t;
    t.cpu = cpu_seconds() - c0;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::string params = "rna1999.dG";
    bool outside = true;
    std::vector<int> lengths;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "-p" && a + 1 < argc)
            params = argv[++a];
        else if (arg == "-i")
            outside = false;
        else
            lengths.push_back(std::atoi(arg.c_str()));
    }
    if (lengths.empty()) lengths = {40, 60, 80, 100, 120, 150};
    for (int n : lengths)
        if (n < 1 || n > Nupack<long double>::max_length) {
            std::fprintf(stderr, "lengths run from 1 to %d letters, not %d\n",
                         Nupack<long double>::max_length, n);
            return 1;
        }

    const bool peaks = reset_peak();
    std::printf("random sequences (seed 2024 + N), parameters %s%s\n", params.c_str(),
                peaks ? "" : "; peak memory is cumulative (clear_refs unavailable)");
    std::printf("%5s %9s %9s %12s %10s %11s %11s %6s %12s %12s\n", "N", "inside s",
                "(wall s)", "gap cells/s", "outside s", "peak MiB", "need MiB", "ratio",
                "peak all MiB", "need all MiB");
    for (int n : lengths) {
        reset_peak();
        const long base_kib = status_kib("VmRSS");
        Timing t_in, t_out;
        long peak_in = 0, peak_all = 0;
        {
            Nupack<long double> engine;
            if (!engine.load_parameters(params.c_str())) {
                std::fprintf(stderr, "cannot read the parameter file %s\n", params.c_str());
                return 1;
            }
            engine.load_sequence(random_sequence(n, 2024u + static_cast<unsigned>(n)));
            long double q = 0;
            t_in = time_call([&] { q = engine.calculate_partition_function(); });
            peak_in = status_kib("VmHWM") - base_kib;
            if (!(q > 0)) std::fprintf(stderr, "N = %d: partition function %Lg\n", n, q);
            if (outside) {
                t_out = time_call([&] { engine.calculate_posterior(); });
                peak_all = status_kib("VmHWM") - base_kib;
            }
        }
        const double gap_cells = 5.0 * DPTable4<long double>::cells(n);
        const double need_in = mib(inside_table_bytes(n));
        std::printf("%5d %9.3f %9.3f %12.3g ", n, t_in.cpu, t_in.wall, gap_cells / t_in.cpu);
        if (outside)
            std::printf("%10.3f ", t_out.cpu);
        else
            std::printf("%10s ", "-");
        std::printf("%11.1f %11.1f %6.3f ", peak_in / 1024.0, need_in, peak_in / 1024.0 / need_in);
        if (outside)
            std::printf("%12.1f %12.1f\n", peak_all / 1024.0,
                        mib(double(Nupack<long double>::table_bytes(n))));
        else
            std::printf("%12s %12s\n", "-", "-");
        std::fflush(stdout);
    }
    return 0;
}

// The two widest programs of a whole run (accuracy alone, then energy alone
// with the penalty the first sets), built from the real probabilities of each
// FASTA file given: rows, columns, non-zeros, build and solve time, nodes and
// the optimum. Run from the repository root (the parameter file is read from
// the working directory).
//
// usage: bench_programs [-t threads] FASTA...

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

#include "core/boip.h"
#include "core/cliques.h"
#include "core/fa.h"
#include "core/rna.h"
#include "core/solution.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Builds and solves one program; prints its row of the table.
Solution run(const std::string& name, const Rna& rna, const char* what, int w1, int w2,
             double penalty, int threads, int& status)
{
    const double B = rna.get_nBP_();
    const auto t0 = std::chrono::steady_clock::now();
    Boip model(rna, w1, w2, 2, -B, B, penalty, threads);
    const double build = seconds_since(t0);
    Solution s;
    const auto t1 = std::chrono::steady_clock::now();
    status = model.solve(s);
    const double solve = seconds_since(t1);
    std::printf("| %-8s | %3d | %-9s | %7lld | %7lld | %9lld | %7.2f | %8.2f | %6lld | %10.4f | %10.4f |\n",
                name.c_str(), rna.get_n_(), what, model.rows(),
                static_cast<long long>(model.get_zcol_() + 1), model.nonzeros(), build, solve,
                model.nodes(), status == 0 ? s.get_obj1_() : 0.0, status == 0 ? s.get_obj2_() : 0.0);
    std::fflush(stdout);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    int threads = 1;
    int opt;
    while ((opt = getopt(argc, argv, "t:")) != -1) {
        if (opt == 't') {
            threads = std::atoi(optarg);
        } else {
            std::fprintf(stderr, "usage: %s [-t threads] FASTA...\n", argv[0]);
            return 1;
        }
    }
    std::printf("| example  | len | program   |    rows | columns | non-zeros | build s |  solve s |  nodes |      obj1  |      obj2  |\n");
    std::printf("|----------|-----|-----------|---------|---------|-----------|---------|----------|--------|------------|------------|\n");
    for (int a = optind; a < argc; ++a) {
        std::list<Fasta> records;
        Fasta::load(records, argv[a]);
        if (records.empty()) {
            std::fprintf(stderr, "%s: no record\n", argv[a]);
            continue;
        }
        std::string name = argv[a];
        name = name.substr(name.find_last_of('/') + 1);
        name = name.substr(0, name.find('.'));
        const Rna rna(records.front().name(), records.front().seq());
        int status = 0;
        const Solution accuracy = run(name, rna, "accuracy", 0, 1, 0.0, threads, status);
        if (status != 0)
            continue;
        run(name, rna, "energy", 1, 0, -accuracy.get_obj2_(), threads, status);
    }
    return 0;
}

/*
 * Connects the search's program keys to the bi-objective model. solve_energy_program builds one
 * Boip model over the molecule, adds each cut of the key as an exclusion row, solves, and packs
 * the answer into a small ProgramResult. solution_of turns such a result back into a full Solution
 * record. Pair choices travel as one flat vector of bools, level 0 first, then level 1, each as
 * long as the candidate list, so index l*N+k names level l, candidate k.
 */
#include "core/program.h"

#include <cmath>

#include "core/boip.h"
#include "ip/ip.h"

bool holds_no_structure(int status) { return IP::infeasible(status); }

std::string status_text(int status) { return IP::status_text(status); }

std::vector<bool> chosen_pairs(const Solution& s)
{
    std::vector<bool> chosen;
    const std::vector<std::vector<double>> var = s.get_var_();
    for (const auto& level : var)
        for (const double v : level)
            chosen.push_back(v > 0.5);
    return chosen;
}

ProgramResult solve_energy_program(const Rna& rna, double penalty, const ProgramKey& key,
                                   const std::atomic<bool>* halt)
{
    // One solver thread per program: the workers are the parallelism, and
    // every solver instance of the process then keeps the same setting.
    Boip model(rna, 1, 0, 2, key.lo, key.hi, penalty, 1);
    model.set_stop(halt);
    const int N = static_cast<int>(rna.get_coord_().size());
    // Each cut's flat choices are rebuilt into the two-row matrix that the model's cut methods
    // take; a mirrored cut goes through add_bj_ct_M instead.
    for (const Cut& cut : key.cuts) {
        Solution excluded;
        std::vector<std::vector<double>> var(2, std::vector<double>(N, 0.0));
        for (int l = 0; l < 2; ++l)
            for (int k = 0; k < N; ++k)
                var[l][k] = cut.chosen[static_cast<std::size_t>(l) * N + k] ? 1.0 : 0.0;
        excluded.set_var_(std::move(var));
        if (cut.mirrored)
            model.add_bj_ct_M(excluded);
        else
            model.add_bj_ct(excluded);
    }
    Solution found;
    ProgramResult r;
    r.status = model.solve(found);
    if (r.status == 0) {
        r.chosen = chosen_pairs(found);
        r.obj1 = static_cast<float>(found.get_obj1_());
        r.obj2 = static_cast<float>(found.get_obj2_());
        r.obj2M = static_cast<float>(found.get_obj2M_());
        // Rounds to whole tenths: an energy of -12.34 becomes -123.4, then -123.
        r.tenths = std::lround(found.get_obj1_() * 10.0);
        r.accuracy = model.get_model_obj2_();
    }
    return r;
}

Solution solution_of(const ProgramResult& r, const Rna& rna)
{
    const std::size_t N = rna.get_coord_().size();
    std::vector<std::vector<double>> var(2, std::vector<double>(N, 0.0));
    for (std::size_t l = 0; l < 2; ++l)
        for (std::size_t k = 0; k < N; ++k)
            var[l][k] = r.chosen[l * N + k] ? 1.0 : 0.0;
    Solution s;
    // The setters take floats, so the record gets back exactly the single-precision scores the
    // result held.
    s.set_obj1_(r.obj1);
    s.set_obj2_(r.obj2);
    s.set_obj2M_(r.obj2M);
    s.set_var_(std::move(var));
    s.set_coord_(rna.get_coord_());
    s.set_pk_level_(2);
    s.set_n_(rna.get_n_());
    return s;
}

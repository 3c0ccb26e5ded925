/*
 * Builds the model of one molecule. build checks and normalises the sequence, fills the pair-type
 * matrix, keeps as candidates the pairs that could stack, and computes their conflict cliques.
 * compute_probabilities then runs the engine, loaded from the first usable parameter file, and
 * fills the base-pair probability matrix. with_probabilities skips the engine, and with_candidates
 * copies a model with a narrower candidate list. size_error is the check the driver runs first,
 * against the engine's length limit and the available memory.
 */
#include "core/rna.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "core/cliques.h"
#include "core/memory.h"
#include "core/parameter_file.h"
#include "core/run_error.h"
#include "engine/nupack.h"

namespace {

// Pair-type code of the letters a (lower position) and b; 0 for no pair.
int pair_code(char a, char b)
{
    // The index plus one is the pair-type code, so "CG" at index 1 gives code 2, matching the
    // table in the header.
    static const char* const PAIRS[] = {"AU", "CG", "GC", "GU", "UG", "UA"};
    for (int c = 0; c < 6; ++c)
        if (PAIRS[c][0] == a && PAIRS[c][1] == b)
            return c + 1;
    return 0;
}

// The subject of a message about the parameters in use.
std::string parameter_source(const std::string& path)
{
    return path.empty() ? "The built-in energy parameters" : "The energy parameters in " + path;
}

} // namespace

Rna::Rna() : n(0), err(0), nBP(0) {}

Rna::Rna(std::string name_in, std::string seq_in) : Rna()
{
    build(std::move(name_in), std::move(seq_in));
    // A rejected sequence leaves pij empty, since the engine is never run for it.
    if (err == 0)
        compute_probabilities();
}

Rna Rna::with_probabilities(std::string name_in, std::string seq_in,
                            std::vector<std::vector<float>> pij_in)
{
    Rna r;
    r.build(std::move(name_in), std::move(seq_in));
    if (r.err == 0)
        r.pij = std::move(pij_in);
    return r;
}

Rna Rna::with_candidates(const std::vector<int>& keep) const
{
    // The indices in keep refer to this model's candidate list; the cliques are recomputed because
    // their indices name positions in the new, shorter list.
    Rna r(*this);
    r.coord.clear();
    for (const int k : keep)
        r.coord.push_back(coord[k]);
    r.cliques = conflict_cliques(r.coord);
    return r;
}

std::string Rna::size_error(long long length)
{
    return size_error(length, available_memory());
}

std::string Rna::size_error(long long length, std::optional<std::uint64_t> have)
{
    const long long limit = Nupack<long double>::max_length;
    std::ostringstream msg;
    if (length > limit) {
        msg << "The sequence has " << length << " letters; the limit is " << limit << ".";
        return msg.str();
    }
    // Reached only within the length limit; with no available amount stated, no memory bound
    // applies. need >> 20 gives whole MiB, rounded down.
    const std::uint64_t need = Nupack<long double>::table_bytes(static_cast<int>(length));
    if (have && need > *have) {
        msg << "The sequence has " << length << " letters; its tables need "
            << (need >> 20) << " MiB but only " << (*have >> 20) << " MiB are available.";
        return msg.str();
    }
    return std::string();
}

void Rna::build(std::string name_in, std::string seq_in)
{
    if (!check_seq(seq_in)) {
        err = 1;
        return;
    }
    err = 0;
    name = std::move(name_in);
    seq = std::move(seq_in);
    format();
    n = static_cast<int>(seq.size());

    type.assign(n, std::vector<int>(n, 0));
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            type[i][j] = pair_code(seq[i], seq[j]);
    nBP = static_cast<int>(type.size());

    // A pair is a candidate when it can stack: on its inner neighbour or,
    // away from the ends, on its outer one. Loop size is checked by the model.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            if (type[i][j] == 0)
                continue;
            // For j = i+1 the inner cell is type[i+1][i], below the diagonal, which stays 0.
            // Example: (3,10) is a candidate when (4,9) pairs, or (2,11) does.
            const bool inner = type[i + 1][j - 1] > 0;
            const bool outer = i > 0 && j < n - 1 && type[i - 1][j + 1] > 0;
            if (inner || outer)
                coord.emplace_back(i, j);
        }
    cliques = conflict_cliques(coord);
}

void Rna::compute_probabilities()
{
    pij.assign(n, std::vector<float>(n, 0.0f));
    // Nothing to pair: the engine is not run on an empty sequence.
    if (n == 0)
        return;

    std::vector<float> posterior;
    std::vector<int> offset;
    std::string used;
    {
        Nupack<long double> engine;
        // The engine lives only in this block, so its tables are released before the probabilities
        // are copied into pij.
        used = load_energy_parameters(engine, parameter_file_candidates(), std::cerr);
        engine.load_sequence(seq);
        // Extreme parameter values can overflow the Boltzmann factors; the
        // outside pass cannot divide by such a sum, so stop with a reason.
        const long double z = engine.calculate_partition_function();
        // The negated test also catches NaN, which fails every comparison.
        if (!(std::isfinite(z) && z > 0))
            throw RunError(parameter_source(used) + " give " +
                           (std::isinf(z) ? "an infinite" : "no finite positive") +
                           " partition function for this sequence.");
        engine.calculate_posterior();
        engine.get_posterior(posterior, offset);
    }
    for (float p : posterior)
        if (!std::isfinite(p))
            throw RunError(parameter_source(used) + " give base-pair probabilities "
                           "that are not finite for this sequence.");
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            pij[i][j] = posterior[offset[i + 1] + j + 1];
}

int Rna::find_coord(std::pair<int, int> p) const
{
    for (std::size_t k = 0; k < coord.size(); ++k)
        if (coord[k] == p)
            return static_cast<int>(k);
    return -1;
}

bool Rna::check_seq(std::string s)
{
    for (char c : s)
        if (c != 'A' && c != 'U' && c != 'C' && c != 'G' && c != 'T')
            return false;
    return true;
}

void Rna::format()
{
    for (char& c : seq) {
        // The cast to unsigned char is needed because toupper's behaviour is undefined for
        // negative char values.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == 'T')
            c = 'U';
    }
}

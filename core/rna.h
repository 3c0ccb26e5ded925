#ifndef ZELVRA_CORE_RNA_H
#define ZELVRA_CORE_RNA_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The model of the run's one molecule: the checked and normalised sequence,
// the pair type of every pair of positions, the candidate pairs the 0/1
// model chooses from, and the base-pair probability of every pair.
//
// Pair-type codes, letter at the lower position first:
// 0 none, 1 AU, 2 CG, 3 GC, 4 GU, 5 UG, 6 UA.
//
// The length and memory limits of the engine are checked by the driver before
// an Rna is built (see size_error below); the constructor hands every valid
// sequence to the engine.
class Rna {
public:
    // Empty model: empty strings and containers, integers 0.
    Rna();
    // Checks `seq`; a bad sequence only sets the error flag. A good one is
    // normalised (T read as U), typed, its candidates listed, and the
    // pair probabilities computed by the engine.
    Rna(std::string name, std::string seq);

    Rna(const Rna&) = default;
    Rna(Rna&&) = default;
    Rna& operator=(const Rna&) = default;
    Rna& operator=(Rna&&) = default;
    ~Rna() = default;

    // Test hook: the same model, but with the given n x n probability matrix
    // in place of the engine's (no engine is run). Only for tests.
    static Rna with_probabilities(std::string name, std::string seq,
                                  std::vector<std::vector<float>> pij);

    // The same model with only the candidates listed (indices, ascending):
    // a smaller program over the same sequence and probabilities.
    Rna with_candidates(const std::vector<int>& keep) const;

    // An empty string when a sequence of n letters fits the engine (its
    // length limit and the machine's available memory), otherwise a one-line
    // explanation. The driver calls it before building the model.
    static std::string size_error(long long n);
    // The same against `available` bytes (none stated: no bound).
    static std::string size_error(long long n, std::optional<std::uint64_t> available);

    int get_n_() const { return n; }
    int get_nBP_() const { return nBP; }
    int get_err_() const { return err; }
    std::string get_name_() const { return name; }
    std::string get_seq_() const { return seq; }
    std::vector<std::pair<int, int>> get_coord_() const { return coord; }
    std::vector<std::vector<int>> get_type_() const { return type; }
    std::vector<std::vector<float>> get_pij_() const { return pij; }
    // Cliques of candidates (indices) that no level may hold two of; they
    // cover every couple that crosses or shares a position. Computed once
    // with the candidate list, since every model of a run uses the same.
    const std::vector<std::vector<int>>& get_cliques_() const { return cliques; }

    // k indexes the candidate list; none of these checks its index.
    std::pair<int, int> get_coord(int k) const { return coord[k]; }
    int get_coordF(int k) const { return coord[k].first; }
    int get_coordS(int k) const { return coord[k].second; }
    int get_type(int k) const { return type[coord[k].first][coord[k].second]; }
    float get_pij(int k) const { return pij[coord[k].first][coord[k].second]; }

    // One matrix cell; i and j are positions.
    int get_type(int i, int j) const { return type[i][j]; }
    float get_pij(int i, int j) const { return pij[i][j]; }

    // Index of the first candidate equal to p, or -1.
    int find_coord(std::pair<int, int> p) const;

    // True when every character is one of A, U, C, G, T (upper case only);
    // true for the empty string.
    static bool check_seq(std::string s);
    // Upper-cases the sequence and reads every T as U.
    void format();

private:
    // Steps shared by both constructors: check, normalise, types, candidates.
    void build(std::string name_in, std::string seq_in);
    void compute_probabilities();

    std::string name;
    std::string seq;
    int n;
    std::vector<std::vector<int>> type;
    std::vector<std::pair<int, int>> coord;
    std::vector<std::vector<int>> cliques;
    std::vector<std::vector<float>> pij;
    int err;
    int nBP;
};

#endif

// Energy parameter file reader, built-in parameter set and parameter listing.
#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "engine/nupack.h"

namespace {

// An energy in hundredths of kcal/mol as kcal/mol: the quotient in double,
// then the nearest float.
energy_t from_hundredths(int v) { return static_cast<energy_t>(v / 100.0); }

// Fills a 30-entry loop-length table from its first n values; later entries
// continue logarithmically from the last one given.
void fill_loop_lengths(energy_t* table, const int* values, int n, energy_t greater30) {
    for (int m = 0; m < n; ++m) table[m] = from_hundredths(values[m]);
    const long double last = table[n - 1];
    for (int m = n; m < 30; ++m) {
        const double ratio = static_cast<double>(m + 1) / n;
        table[m] = static_cast<energy_t>(
            last + static_cast<long double>(greater30) * std::log(static_cast<long double>(ratio)));
    }
}

// Base indices of the first `letters` characters of a loop name, false when one
// of them is not A, C, G, U or T.
template <class Engine>
bool loop_indices(const Engine& engine, const std::string& word, int letters, int* idx) {
    if (static_cast<int>(word.size()) < letters) return false;
    for (int k = 0; k < letters; ++k) {
        idx[k] = engine.base(word[k]) - 1;
        if (idx[k] < 0) return false;
    }
    return true;
}

template <class Engine>
bool enter_loop(Engine& engine, const std::string& word, int value, int letters) {
    int b[6];
    if (!loop_indices(engine, word, letters, b)) return false;
    const energy_t e = from_hundredths(value);
    if (letters == 5)
        engine.triloop37[b[0]][b[1]][b[2]][b[3]][b[4]] = e;
    else
        engine.tloop37[b[0]][b[1]][b[2]][b[3]][b[4]][b[5]] = e;
    return true;
}

// A number token: an optional sign and decimal digits, nothing after them, in
// the range of int. A fraction or an exponent is refused rather than cut off,
// so "0.5" is not read as 0.
bool whole_int(const std::string& token, int& value) {
    std::size_t k = (token[0] == '+' || token[0] == '-') ? 1 : 0;
    if (k == token.size()) return false;
    for (std::size_t d = k; d < token.size(); ++d)
        if (!std::isdigit(static_cast<unsigned char>(token[d]))) return false;
    errno = 0;
    const long v = std::strtol(token.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// The next white-space separated token of `in` as a whole integer.
bool next_int(std::istream& in, int& value) {
    std::string token;
    return static_cast<bool>(in >> token) && whole_int(token, value);
}

// The parameter file, one current line at a time. Reading past the end or a
// line that lacks what its section needs marks the source failed; from then
// on nothing more is read, so no loop can run on at the end of the file.
class FileSource {
public:
    explicit FileSource(std::istream& in) : in_(in) {}

    bool ok() const { return ok_; }
    bool at_end() const { return at_end_; }
    // The current line's number, or the one past the last line at the end.
    int line_number() const { return line_number_; }

    void read_line() {
        if (!ok_) return;
        ++line_number_;
        if (!std::getline(in_, line_)) {
            at_end_ = true;
            fail();
        }
    }

    bool is_comment() const { return !line_.empty() && line_[0] == '>'; }

    void skip_comments() {
        while (ok_ && is_comment()) read_line();
    }

    // The first n integers of the current line; further numbers are ignored.
    bool ints(int n, int* out) {
        if (!ok_) return false;
        std::istringstream ss(line_);
        for (int k = 0; k < n; ++k)
            if (!next_int(ss, out[k])) return fail();
        return true;
    }

    // A loop-length line: up to 30 integers. Fewer must end the line, so that a
    // mistyped number is not taken for the end of the list.
    bool loop_lengths(int* out, int& n) {
        if (!ok_) return false;
        std::istringstream ss(line_);
        std::string token;
        n = 0;
        while (n < 30 && ss >> token)
            if (!whole_int(token, out[n++])) return fail();
        if (n == 0) return fail();
        return true;
    }

    // Loop entries from the current line up to the next comment line; a line
    // is read after each entry. Blank lines carry no entry and are passed over.
    template <class Engine>
    bool loop_list(Engine& engine, int letters) {
        do {
            std::istringstream ss(line_);
            std::string word;
            if (ss >> word) {
                int value;
                if (!next_int(ss, value) || !enter_loop(engine, word, value, letters)) return fail();
            }
            read_line();
        } while (ok_ && !is_comment());
        return ok_;
    }

private:
    bool fail() {
        ok_ = false;
        line_.clear();
        return false;
    }

    std::istream& in_;
    std::string line_;
    int line_number_ = 0;
    bool ok_ = true;
    bool at_end_ = false;
};

// The built-in integers, in the file's order; lines and comments mean nothing
// here and the loop lists are entered separately.
class ArraySource {
public:
    ArraySource(const int* begin, const int* end) : p_(begin), end_(end) {}

    bool ok() const { return true; }
    void read_line() {}
    void skip_comments() {}

    bool ints(int n, int* out) {
        for (int k = 0; k < n; ++k) out[k] = next();
        return true;
    }

    bool loop_lengths(int* out, int& n) {
        n = 30;
        return ints(30, out);
    }

    template <class Engine>
    bool loop_list(Engine&, int) {
        return true;
    }

private:
    int next() {
        assert(p_ != end_);
        return *p_++;
    }

    const int* p_;
    const int* end_;
};

template <class Engine>
void clear_loop_tables_triloop(Engine& engine) {
    energy_t* t = &engine.triloop37[0][0][0][0][0];
    std::fill(t, t + 4 * 4 * 4 * 4 * 4, energy_t(0));
}

template <class Engine>
void clear_loop_tables_tloop(Engine& engine) {
    energy_t* t = &engine.tloop37[0][0][0][0][0][0];
    std::fill(t, t + 4 * 4 * 4 * 4 * 4 * 4, energy_t(0));
}

// The twenty steps of the parameter file, in order. Returns false as soon as
// the source fails.
template <class Engine, class Source>
bool read_block(Engine& P, Source& src) {
    int v[30];
    int n = 0;
    // 1. Stacking, then one line that is never parsed.
    src.read_line();
    src.skip_comments();
    for (int r = 0; r < 6; ++r) {
        if (!src.ints(6, v)) return false;
        for (int c = 0; c < 6; ++c) P.stack37[r][c] = from_hundredths(v[c]);
        src.read_line();
    }
    // 2-4. Hairpin, bulge and interior loop lengths.
    energy_t* const lengths[3] = {P.hairpin37, P.bulge37, P.interior37};
    for (energy_t* table : lengths) {
        src.read_line();
        src.skip_comments();
        if (!src.loop_lengths(v, n)) return false;
        fill_loop_lengths(table, v, n, P.loop_greater30);
    }
    // 5. Asymmetry.
    src.read_line();
    src.skip_comments();
    if (!src.ints(5, v)) return false;
    for (int k = 0; k < 4; ++k) P.asymmetry_penalty[k] = from_hundredths(v[k]);
    P.max_asymmetry = from_hundredths(v[4]);
    // 6-7. Triloop and tetraloop lists, each ended by a comment line.
    clear_loop_tables_triloop(P);
    src.read_line();
    src.skip_comments();
    if (!src.loop_list(P, 5)) return false;
    clear_loop_tables_tloop(P);
    src.read_line();
    src.skip_comments();
    if (!src.loop_list(P, 6)) return false;
    // 8-9. Hairpin and interior mismatches.
    for (auto* table : {&P.mismatch_hairpin37, &P.mismatch_interior37}) {
        src.skip_comments();
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y) {
                if (!src.ints(6, v)) return false;
                for (int p = 0; p < 6; ++p) (*table)[x][y][p] = from_hundredths(v[p]);
                src.read_line();
            }
    }
    // 10-11. The file lists dangle5 first.
    for (auto* table : {&P.dangle5_37, &P.dangle3_37}) {
        src.skip_comments();
        for (int p = 0; p < 6; ++p) {
            if (!src.ints(4, v)) return false;
            for (int b = 0; b < 4; ++b) (*table)[p][b] = from_hundredths(v[b]);
            src.read_line();
        }
    }
    // 12. Multiloop.
    src.skip_comments();
    if (!src.ints(3, v)) return false;
    P.multiloop_penalty = from_hundredths(v[0]);
    P.multiloop_paired_penalty = from_hundredths(v[1]);
    P.multiloop_unpaired_penalty = from_hundredths(v[2]);
    src.read_line();
    // 13. Terminal AU/UA penalty.
    src.skip_comments();
    if (!src.ints(1, v)) return false;
    P.at_penalty = from_hundredths(v[0]);
    src.read_line();
    // 14. 1x1 loops: each block is a dropped line and four rows.
    src.skip_comments();
    for (int p = 0; p < 6; ++p)
        for (int q = 0; q < 6; ++q) {
            src.read_line();
            for (int r = 0; r < 4; ++r) {
                if (!src.ints(4, v)) return false;
                for (int c = 0; c < 4; ++c) P.int11_37[p][q][r][c] = from_hundredths(v[c]);
                src.read_line();
            }
        }
    // 15. 2x2 loops: block (p, q, s(i+1), s(i+2)), row s(j-2), column s(j-1).
    src.skip_comments();
    for (int p = 0; p < 6; ++p)
        for (int q = 0; q < 6; ++q)
            for (int w = 0; w < 4; ++w)
                for (int y = 0; y < 4; ++y) {
                    src.read_line();
                    for (int z = 0; z < 4; ++z) {
                        if (!src.ints(4, v)) return false;
                        for (int x = 0; x < 4; ++x)
                            P.int22_37[p][q][w][x][y][z] = from_hundredths(v[x]);
                        src.read_line();
                    }
                }
    // 16. 1x2 loops: block (p, q, s(i+1)), row s(j-2), column s(j-1).
    src.skip_comments();
    for (int p = 0; p < 6; ++p)
        for (int q = 0; q < 6; ++q)
            for (int y = 0; y < 4; ++y) {
                src.read_line();
                for (int x = 0; x < 4; ++x) {
                    if (!src.ints(4, v)) return false;
                    for (int z = 0; z < 4; ++z) P.int21_37[p][x][y][q][z] = from_hundredths(v[z]);
                    src.read_line();
                }
            }
    // 17. Poly-C hairpins.
    src.skip_comments();
    if (!src.ints(3, v)) return false;
    P.polyC_penalty = from_hundredths(v[0]);
    P.polyC_slope = from_hundredths(v[1]);
    P.polyC_int = from_hundredths(v[2]);
    src.read_line();
    // 18. Pseudoknot penalties, in the file's order.
    src.skip_comments();
    if (!src.ints(5, v)) return false;
    P.pk_penalty = from_hundredths(v[0]);
    P.pk_paired_penalty = from_hundredths(v[1]);
    P.pk_unpaired_penalty = from_hundredths(v[2]);
    P.pk_multiloop_penalty = from_hundredths(v[3]);
    P.pk_pk_penalty = from_hundredths(v[4]);
    src.read_line();
    // 19. Fixed values and the pseudoknot copies of the multiloop terms.
    P.pk_band_penalty = 0;
    P.pk_stack_span = 1;
    P.pk_interior_span = 1;
    P.multiloop_penalty_pk = P.multiloop_penalty;
    P.multiloop_paired_penalty_pk = P.multiloop_paired_penalty;
    P.multiloop_unpaired_penalty_pk = P.multiloop_unpaired_penalty;
    // 20. Intermolecular initiation; the rest of the file is ignored.
    src.skip_comments();
    if (!src.ints(1, v)) return false;
    P.intermolecular_initiation = from_hundredths(v[0]);
    return src.ok();
}

template <class T>
void list_value(std::ostream& out, const char* name, const T& value) {
    out << name << '=' << value << std::endl;
}

}  // namespace

// A file that cannot be opened leaves the block untouched. A truncated or
// malformed file also gives false; the members read before the fault keep
// their new values.
template <class PF_TYPE>
bool Nupack<PF_TYPE>::load_parameters(const char* path) {
    return read_parameter_file(path).outcome == ParameterFileStatus::loaded;
}

template <class PF_TYPE>
ParameterFileStatus Nupack<PF_TYPE>::read_parameter_file(const char* path) {
    std::ifstream in(path);
    if (!in.is_open()) return {ParameterFileStatus::cannot_open, 0};
    return read_parameter_text(in);
}

template <class PF_TYPE>
ParameterFileStatus Nupack<PF_TYPE>::read_parameter_text(std::istream& in) {
    FileSource src(in);
    if (read_block(*this, src)) return {ParameterFileStatus::loaded, 0};
    return {src.at_end() ? ParameterFileStatus::truncated : ParameterFileStatus::malformed,
            src.line_number()};
}

template <class PF_TYPE>
void Nupack<PF_TYPE>::load_default_parameters() {
    ArraySource src(default_parameters, default_parameters + default_parameter_count);
    read_block(*this, src);
    clear_loop_tables_triloop(*this);
    for (const LoopRecord* r = default_triloops; r->loop; ++r)
        enter_loop(*this, r->loop, r->energy, 5);
    clear_loop_tables_tloop(*this);
    for (const LoopRecord* r = default_tloops; r->loop; ++r)
        enter_loop(*this, r->loop, r->energy, 6);
}

template <class PF_TYPE>
void Nupack<PF_TYPE>::dump_parameters(std::ostream& out) const {
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
            out << "stack37[" << a << "][" << b << "]=" << stack37[a][b] << std::endl;
    const std::pair<const char*, const energy_t*> lengths[3] = {
        {"hairpin37", hairpin37}, {"bulge37", bulge37}, {"interior37", interior37}};
    for (const auto& t : lengths)
        for (int k = 0; k < 30; ++k) out << t.first << '[' << k << "]=" << t.second[k] << std::endl;
    for (int k = 0; k < 4; ++k)
        out << "asymmetry_penalty[" << k << "]=" << asymmetry_penalty[k] << std::endl;
    list_value(out, "max_asymmetry", max_asymmetry);
    // Only the loops that carry a value; a NaN does not compare equal to 0.
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 4; ++c)
                for (int d = 0; d < 4; ++d)
                    for (int e = 0; e < 4; ++e)
                        if (!(triloop37[a][b][c][d][e] == 0))
                            out << "triloop37[" << a << "][" << b << "][" << c << "][" << d << "]["
                                << e << "]=" << triloop37[a][b][c][d][e] << std::endl;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 4; ++c)
                for (int d = 0; d < 4; ++d)
                    for (int e = 0; e < 4; ++e)
                        for (int f = 0; f < 4; ++f)
                            if (!(tloop37[a][b][c][d][e][f] == 0))
                                out << "tloop37[" << a << "][" << b << "][" << c << "][" << d
                                    << "][" << e << "][" << f << "]=" << tloop37[a][b][c][d][e][f]
                                    << std::endl;
    const std::pair<const char*, const energy_t(*)[4][6]> mismatches[2] = {
        {"mismatch_hairpin37", mismatch_hairpin37}, {"mismatch_interior37", mismatch_interior37}};
    for (const auto& t : mismatches)
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                for (int c = 0; c < 6; ++c)
                    out << t.first << '[' << a << "][" << b << "][" << c << "]=" << t.second[a][b][c]
                        << std::endl;
    const std::pair<const char*, const energy_t(*)[4]> dangles[2] = {{"dangle5_37", dangle5_37},
                                                                    {"dangle3_37", dangle3_37}};
    for (const auto& t : dangles)
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 4; ++b)
                out << t.first << '[' << a << "][" << b << "]=" << t.second[a][b] << std::endl;
    list_value(out, "multiloop_penalty", multiloop_penalty);
    list_value(out, "multiloop_paired_penalty", multiloop_paired_penalty);
    list_value(out, "multiloop_unpaired_penalty", multiloop_unpaired_penalty);
    list_value(out, "at_penalty", at_penalty);
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
            for (int c = 0; c < 4; ++c)
                for (int d = 0; d < 4; ++d)
                    out << "int11_37[" << a << "][" << b << "][" << c << "][" << d
                        << "]=" << int11_37[a][b][c][d] << std::endl;
    // The two larger interior tables are listed in the file's order.
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
            for (int c = 0; c < 4; ++c)
                for (int e = 0; e < 4; ++e)
                    for (int f = 0; f < 4; ++f)
                        for (int d = 0; d < 4; ++d)
                            out << "int22_37[" << a << "][" << b << "][" << c << "][" << d << "]["
                                << e << "][" << f << "]=" << int22_37[a][b][c][d][e][f]
                                << std::endl;
    for (int a = 0; a < 6; ++a)
        for (int d = 0; d < 6; ++d)
            for (int c = 0; c < 4; ++c)
                for (int b = 0; b < 4; ++b)
                    for (int e = 0; e < 4; ++e)
                        out << "int21_37[" << a << "][" << b << "][" << c << "][" << d << "]["
                            << e << "]=" << int21_37[a][b][c][d][e] << std::endl;
    list_value(out, "polyC_penalty", polyC_penalty);
    list_value(out, "polyC_slope", polyC_slope);
    list_value(out, "polyC_int", polyC_int);
    list_value(out, "pk_penalty", pk_penalty);
    list_value(out, "pk_paired_penalty", pk_paired_penalty);
    list_value(out, "pk_unpaired_penalty", pk_unpaired_penalty);
    list_value(out, "pk_multiloop_penalty", pk_multiloop_penalty);
    list_value(out, "pk_pk_penalty", pk_pk_penalty);
    list_value(out, "pk_band_penalty", pk_band_penalty);
    list_value(out, "pk_stack_span", pk_stack_span);
    list_value(out, "pk_interior_span", pk_interior_span);
    list_value(out, "multiloop_penalty_pk", multiloop_penalty_pk);
    list_value(out, "multiloop_paired_penalty_pk", multiloop_paired_penalty_pk);
    list_value(out, "multiloop_unpaired_penalty_pk", multiloop_unpaired_penalty_pk);
    list_value(out, "intermolecular_initiation", intermolecular_initiation);
    list_value(out, "loop_greater30", loop_greater30);
    list_value(out, "hairpin_GGG", hairpin_GGG);
}

template bool Nupack<long double>::load_parameters(const char*);
template ParameterFileStatus Nupack<long double>::read_parameter_file(const char*);
template ParameterFileStatus Nupack<long double>::read_parameter_text(std::istream&);
template void Nupack<long double>::load_default_parameters();
template void Nupack<long double>::dump_parameters(std::ostream&) const;

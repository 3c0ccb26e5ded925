#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "core/boip.h"
#include "core/fa.h"
#include "core/program.h"
#include "core/rna.h"
#include "core/run_error.h"
#include "core/solution.h"
#include "core/utf8.h"
#include "core/window_oracle.h"
#include "core/workers.h"

// Globals shared by main and the window search.
int nbSol = 0;           // number of Pareto sets asked for
double U2 = 0.0;         // penalty for a poorly supported pair
int ncores = 0;          // workers solving programs side by side
std::vector<Solution> R; // every stored solution, in storage order
Rna myRna;               // the run's molecule, copied into every model
// Answers the window search's programs, on ncores workers.
static std::unique_ptr<WindowOracle> oracle;

void localPareto(double lo, double hi);

#ifdef ZELVRA_FAULT_INJECTION
#include <mutex>

#include "ip/ip.h"

// A build for tests only. ZELVRA_INJECT=fail or =throw makes every program
// whose window does not start at the bottom end with the solver's memory
// limit, or throw std::bad_alloc, as a solver under memory pressure would.
// ZELVRA_INJECT=crowded makes every program that another solve ran beside
// end with the memory limit, as if the others had taken the memory it needed.
namespace {
struct Crowd {
    std::mutex m;
    int active = 0;
    long long started = 0;
};
}  // namespace

static SolvePool::Solver program_solver(const Rna& rna, double penalty) {
    const SolvePool::Solver real = energy_program_solver(rna, penalty);
    const char* what = std::getenv("ZELVRA_INJECT");
    const std::string fault = what ? what : "";
    const double bottom = -static_cast<double>(rna.get_nBP_());
    const auto crowd = std::make_shared<Crowd>();
    return [real, fault, bottom, crowd](const ProgramKey& key, const std::atomic<bool>& halt) {
        ProgramResult failed;
        failed.status = IP::memory_limit_status();
        if (key.lo > bottom && fault == "fail") return failed;
        if (key.lo > bottom && fault == "throw") throw std::bad_alloc();
        if (fault != "crowded") return real(key, halt);
        struct Stay {  // counts this solve as active for its whole length
            Crowd& c;
            long long mine;
            bool crowded;
            explicit Stay(Crowd& in) : c(in) {
                std::lock_guard<std::mutex> lock(c.m);
                mine = ++c.started;
                crowded = ++c.active > 1;
            }
            ~Stay() {
                std::lock_guard<std::mutex> lock(c.m);
                --c.active;
            }
            bool met_others() {
                std::lock_guard<std::mutex> lock(c.m);
                return crowded || c.started != mine;
            }
        } stay(*crowd);
        ProgramResult r = real(key, halt);
        return stay.met_others() ? failed : r;
    };
}
#else
static SolvePool::Solver program_solver(const Rna& rna, double penalty) {
    return energy_program_solver(rna, penalty);
}
#endif

static void usage() {
    std::cout << "Zelvra" << std::endl;
    std::cout << " -h:       show this message" << std::endl;
    std::cout << " -i:       input fasta file" << std::endl;
    std::cout << " -n:       number of Pareto sets" << std::endl;
    std::cout << " -j:\t   output in JSON format" << std::endl;
}

// Two scores count as equal within the tolerance.
static bool same_score(double a, double b) { return std::fabs(a - b) < PRECISION; }

// The error of a window whose program the solver could not solve: the run
// cannot tell whether the window holds a structure, so it has no answer.
static std::string failed_window(double lo, double hi, int status) {
    return (boost::format("The MIP solver failed on the window [%.6f, %.6f]: %s.") % lo % hi %
            status_text(status))
        .str();
}

// Searches the window [lo, hi] of the second score for the structure of lowest
// energy that is not stored yet, files it into its Pareto set and recurses
// below it and, while its set is among those asked for, above it.
static void searchWindow(double lo, double hi) {
    // The window's program excludes every stored structure (and its mirror)
    // whose score lies in the window.
    Solution S;
    const int status = oracle->solve(lo, hi, R, S);
    if (status != 0) {
        if (holds_no_structure(status)) return;
        throw RunError(failed_window(lo, hi, status));
    }

    bool dominated = false;
    int worstSet = 0;
    for (const Solution& r : R) {
        if (r.dominate(S) == 1) {
            if (!dominated || r.get_l_() > worstSet) worstSet = r.get_l_();
            dominated = true;
        }
    }
    if (dominated) S.set_l_(worstSet + 1);
    // Set nbSol + 1 is kept, never printed, so that what it dominates falls
    // past the sets asked for; anything further is dropped.
    if (static_cast<long long>(S.get_l_()) > static_cast<long long>(nbSol) + 1) return;

    bool duplicate = false;
    bool sameFirst = false;
    for (const Solution& r : R) {
        if (same_score(r.get_obj1_(), S.get_obj1_()) && same_score(r.get_obj2_(), S.get_obj2_()))
            duplicate = true;
        else if (same_score(r.get_obj1_(), S.get_obj1_()))
            sameFirst = true;
    }
    if (sameFirst && !duplicate) {
        for (Solution& r : R)
            if (same_score(r.get_obj1_(), S.get_obj1_()) && S.dominate(r) == 1) r.set_l_(r.get_l_() + 1);
    }
    R.push_back(S);

    // R may grow in the recursion: from here on only S is read.
    const double s = S.get_obj2_();
    oracle->stored(lo, hi, R, S.get_l_() <= nbSol);
    localPareto(lo, top_below(s));
    if (S.get_l_() <= nbSol) localPareto(s, hi);
}

void localPareto(double lo, double hi) {
    if (!(hi > lo)) return;
    searchWindow(lo, hi);
    // Every window searched after this one starts above hi.
    oracle->passed(hi);
}

// The record's name and sequence as JSON string contents: quote, backslash and
// control characters escaped, a byte that is not part of valid UTF-8 written
// as the replacement character (JSON must be UTF-8); every other byte as read.
static std::string json_text(const std::string& s) {
    std::string out;
    for (std::size_t k = 0; k < s.size();) {
        const char ch = s[k];
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            const std::size_t len = utf8_char_length(s, k);
            if (len == 0) {
                out += "\\ufffd";
                ++k;
            } else {
                out.append(s, k, len);
                k += len;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
        ++k;
    }
    return out;
}

// Processor time of the whole process since `start`, in seconds.
static float seconds_since(std::clock_t start) {
    return static_cast<float>(std::clock() - start) / 1000000.0f;
}

// The JSON document of a run that ended with an error ("1" or "2").
static void write_error_document(const char* code, Fasta& record, std::clock_t start) {
    const float t = seconds_since(start);
    std::cout << "{ \"error\": \"" << code << "\", \"arn\": { \"name\": \"" << json_text(record.name())
              << "\", \"sequence\": \"" << json_text(record.seq()) << "\"}, \"sets\": [[]], \"time\": \""
              << t << "\"}";
}

// The -n text as atoi reads it (leading blanks, a sign, digits, the rest
// ignored; 0 without digits), but false for a number beyond int, where atoi
// is undefined and a huge count would run for hours.
static bool read_set_count(const char* text, int& count) {
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    count = static_cast<int>(v);
    return true;
}

// The whole run; `stage` names what it is doing, for the message of an
// exception that escapes it.
static int run(int argc, char** argv, const char*& stage) {
    const std::clock_t start = std::clock();

    const char* path = nullptr;
    const char* nText = nullptr;
    bool json = false;

    int opt;
    while ((opt = getopt(argc, argv, "i:n:j:h:?")) != -1) {
        switch (opt) {
        case 'i':
            path = optarg;
            break;
        case 'n':
            nText = optarg;
            break;
        case 'j':
            if (std::string(optarg) == "on") json = true;
            break;
        default:  // -h, -?, an unknown option or a missing argument
            usage();
            return 1;
        }
    }
    if (path == nullptr) {
        usage();
        return 1;
    }

    nbSol = 1;
    if (nText != nullptr && !read_set_count(nText, nbSol)) {
        usage();
        return 1;
    }
    ncores = usable_processors();

    // A file that exists but cannot be reached is left to the reading step.
    if (access(path, F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        std::cout << path << " doesn't exist." << std::endl;
        return -1;
    }

    stage = "reading the FASTA file";
    std::list<Fasta> records;
    DroppedText dropped;
    Fasta::load(records, path, &dropped);
    if (records.empty()) {
        std::cout << path << " has no readable FASTA record." << std::endl;
        return -1;
    }
    if (!dropped.text.empty()) std::cerr << dropped_warning(dropped) << std::endl;
    if (!dropped.annotation.empty()) std::cerr << annotation_warning(dropped) << std::endl;
    Fasta& record = records.front();

    // Refuse what the engine cannot take before any table is sized. A bad
    // sequence is left to the model, which reports it below.
    if (Rna::check_seq(record.seq())) {
        if (record.seq().empty()) {
            std::cout << "The first record of " << path << " has an empty sequence." << std::endl;
            return -1;
        }
        const std::string tooBig = Rna::size_error(static_cast<long long>(record.seq().size()));
        if (!tooBig.empty()) {
            std::cout << tooBig << std::endl;
            return -1;
        }
    }

    stage = "computing the base-pair probabilities";
    myRna = Rna(record.name(), record.seq());
    if (myRna.get_err_() != 0) {
        if (json) write_error_document("1", record, start);
        std::cout << "error in the RNA sequence" << std::endl;
        return 0;
    }

    stage = "solving the integer programs";
    const double B = static_cast<double>(myRna.get_nBP_());

    Solution accuracy;
    int status;
    {
        Boip model(myRna, 0, 1, 2, -B, B, 0.0, 1);
        status = model.solve(accuracy);
    }
    if (status == 0) {
        U2 = -accuracy.get_obj2_();
        oracle = std::make_unique<WindowOracle>(myRna, program_solver(myRna, U2), B,
                                                accuracy.get_obj2_(), workers_for(myRna, ncores));
        Solution energy;
        status = oracle->solve(-B, B, R, energy);
        if (status == 0) R.push_back(energy);
    }
    if (status != 0) {
        if (json) write_error_document("2", record, start);
        std::cout << "Unsolvable BOIP." << std::endl;
        return -1;
    }

    const double s = R.front().get_obj2_();
    oracle->stored(-B, B, R, true);
    localPareto(-B, top_below(s));
    localPareto(s, B);
    // Work started ahead that the search did not need stops here.
    oracle.reset();

    stage = "writing the output";
    if (json) {
        std::cout << "{ \"error\": \"0\", \"arn\": { \"name\": \"" << json_text(record.name())
                  << "\", \"sequence\": \"" << json_text(record.seq()) << "\"}, \"sets\": [[";
        for (long long k = 1; k <= nbSol; ++k) {
            for (const Solution& r : R)
                if (r.get_l_() == k) std::cout << r.to_Json();
            std::cout << "\" \"],[";
        }
        std::cout << "]], \"time\": \"";
    } else {
        std::cout << "Structure \t Free energy score \t Expected accuracy score" << std::endl;
        for (long long k = 1; k <= nbSol; ++k) {
            for (const Solution& r : R)
                if (r.get_l_() == k) std::cout << r.to_string() << std::endl;
            std::cout << std::endl;
        }
    }

    const float t = seconds_since(start);
    if (json) std::cout << t << "\"}";
    std::cout.flush();
    return 0;
}

// Output that did not reach its destination (a full disk, a closed pipe or
// descriptor) must not end in success: flush, then ask the stream and the C
// stream beneath it. Returns the reason, or null when all was written.
static const char* output_failure() {
    std::cout.flush();
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout.good();
    if (!failed) return nullptr;
    // The failing write may lie far back and errno has moved on since: ask
    // the descriptor again with a write of one byte.
    errno = 0;
    if (write(STDOUT_FILENO, "\n", 1) == 1 || errno == 0) return "write error";
    return std::strerror(errno);
}

int main(int argc, char** argv) {
    const char* stage = "reading the command line";
    int status = -1;
    try {
        status = run(argc, argv, stage);
    } catch (const RunError& e) {
        std::cout << e.what() << std::endl;
    } catch (const std::bad_alloc&) {
        std::cout << "Not enough memory for " << stage << "." << std::endl;
    } catch (const std::exception& e) {
        std::cout << "zelvra stopped while " << stage << ": " << e.what() << std::endl;
    }
    // Workers still busy ahead of need stop here, before anything is torn down.
    oracle.reset();
    if (const char* why = output_failure()) {
        std::cerr << "zelvra: cannot write to standard output: " << why << std::endl;
        return -1;
    }
    return status;
}

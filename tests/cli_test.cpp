// Command-line behaviour of the built program: options, usage, statuses and
// the messages printed before any model is solved.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/run_program.h"

namespace {

const std::string kUsage =
    "Zelvra\n"
    " -h:       show this message\n"
    " -i:       input fasta file\n"
    " -n:       number of Pareto sets\n"
    " -j:\t   output in JSON format\n";

const std::string kBad = "tests/data/bad.fa";      // ACGN: fails the sequence check
const std::string kGaaac = "tests/data/gaaac.fa";  // valid, no candidate pair
const std::string kHeader = "Structure \t Free energy score \t Expected accuracy score\n";

struct UsageCase {
    const char* what;
    std::vector<std::string> args;
    bool complaint;  // the option parser writes to standard error first
};

TEST(CommandLine, UsageCasesPrintUsageAndEndWithStatusOne) {
    const std::vector<UsageCase> cases = {
        {"no arguments", {}, false},
        {"-h last, without its argument", {"-h"}, true},
        {"-h with an argument", {"-h", "x"}, false},
        {"-?", {"-?"}, false},
        {"-? after a good -i", {"-i", kBad, "-?"}, false},
        {"unknown option after -i", {"-i", kBad, "-x"}, true},
        {"-i without its argument", {"-i"}, true},
        {"-n without its argument", {"-i", kBad, "-n"}, true},
        {"no -i", {"-n", "2", "-j", "on"}, false},
        {"usage wins over a missing file", {"-i", "no/such/file.fa", "-h", "a"}, false},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(!r.err.empty(), c.complaint) << r.err;
    }
}

TEST(CommandLine, MissingPathIsOneLineAndStatus255) {
    const Outcome r = run({"-i", "no/such/file.fa"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "no/such/file.fa doesn't exist.\n");
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, LaterInputOptionReplacesEarlier) {
    Outcome r = run({"-i", kBad, "-i", "no/such/file.fa"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "no/such/file.fa doesn't exist.\n");

    r = run({"-i", "no/such/file.fa", "-i", kBad});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "error in the RNA sequence\n");
}

TEST(CommandLine, FileWithoutRecordIsOneLineNamingItAndStatus255) {
    for (const std::string path : {"tests/data/no_header.fa", "tests/data/no_name.fa", "tests/data"}) {
        SCOPED_TRACE(path);
        const Outcome r = run({"-i", path});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, path + " has no readable FASTA record.\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, JsonSwitchOnlyForOnAndStaysOn) {
    const std::string jsonPrefix = "{ \"error\": \"1\", \"arn\": { \"name\": \"bad sequence\", "
                                   "\"sequence\": \"ACGN\"}, \"sets\": [[]], \"time\": \"";
    struct Case {
        std::vector<std::string> jArgs;
        bool json;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"-j", "off"}, false},
        {{"-j", "ON"}, false},
        {{"-j", "on"}, true},
        {{"-j", "on", "-j", "off"}, true},
        {{"-j", "off", "-j", "on"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-i", kBad};
        args.insert(args.end(), c.jArgs.begin(), c.jArgs.end());
        const Outcome r = run(args);
        SCOPED_TRACE(r.out);
        EXPECT_EQ(r.status, 0);
        if (c.json) {
            ASSERT_EQ(r.out.compare(0, jsonPrefix.size(), jsonPrefix), 0);
            const std::string tail = "\"}error in the RNA sequence\n";
            ASSERT_GT(r.out.size(), jsonPrefix.size() + tail.size());
            EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        } else {
            EXPECT_EQ(r.out, "error in the RNA sequence\n");
        }
    }
}

TEST(CommandLine, NumberOfSetsFollowsAtoi) {
    const std::string set1 = ".....\t0.000000\t0.000000\n\n";
    struct Case {
        const char* n;
        std::string body;
    };
    const std::vector<Case> cases = {
        {nullptr, set1}, {"1", set1},  {"0", ""},         {"-2", ""},
        {"abc", ""},     {"2", set1 + "\n"}, {"3abc", set1 + "\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n ? c.n : "(no -n)");
        std::vector<std::string> args{"-i", kGaaac};
        if (c.n) {
            args.push_back("-n");
            args.push_back(c.n);
        }
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kHeader + c.body);
    }
}

// ---- bad inputs: a clear message and status, never an abort ---------------

// A scratch folder, removed with what the test put in it.
struct Scratch {
    std::string dir;
    Scratch() {
        char tmpl[] = "/tmp/zelvra_cli_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    // A test may have shut the folder; its owner can open it again.
    ~Scratch() { std::system(("chmod -R u+rwx '" + dir + "'; rm -rf '" + dir + "'").c_str()); }
    std::string put(const std::string& name, const std::string& text) const {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
        return dir + "/" + name;
    }
};

// The shipped parameter file, its lines changed by `edit` (1-based line
// number, text) and cut after `keep` lines (0: all).
std::string shipped_parameters(const std::function<std::string(int, const std::string&)>& edit,
                               int keep = 0) {
    std::ifstream in(std::string(ZELVRA_SOURCE_DIR) + "/rna1999.dG");
    std::string line, text;
    for (int k = 1; std::getline(in, line) && (keep == 0 || k <= keep); ++k) text += edit(k, line) + "\n";
    return text;
}

// Stands for either refusal of a run without the memory it needs.
const std::string kMemoryRefusal = "(memory refusal)";

const std::string kHairpin = ">hairpin\nGGGGAAACCCC\n";
const std::string kHairpinOut = kHeader +
                                "((((...))))\t-10.200001\t1.477265\n"
                                "(((....))).\t-6.800000\t-1.477265\n\n";

// The same answered with the built-in parameter set: its base-pair
// probabilities, and so the accuracy scores, differ from the shipped file's.
const std::string kHairpinBuiltInOut = kHeader +
                                       "((((...))))\t-10.200001\t1.219492\n"
                                       "(((....))).\t-6.800000\t-1.219492\n\n";

TEST(BadInput, ClearMessageAndStatusNeverAnAbort) {
    const auto same = [](int, const std::string& l) { return l; };
    // Lines 12 to 17 of the shipped file are the stacking rows.
    const auto stacking = [](const char* v) {
        return [v](int k, const std::string& l) {
            if (k < 12 || k > 17) return l;
            std::string row;
            for (int c = 0; c < 6; ++c) row += std::string(" ") + v;
            return row;
        };
    };
    const auto to_dev_full = [] {
        const int fd = open("/dev/full", O_WRONLY);
        dup2(fd, 1);
    };
    const auto address_space = [](rlim_t mib) {
        return [mib] {
            const rlimit lim{mib << 20, mib << 20};
            setrlimit(RLIMIT_AS, &lim);
        };
    };
    // Stands for the user's own file, so is never replaced by the shipped one.
    const auto dangling_parameter_file = [] {
        if (symlink("gone.dG", "rna1999.dG") != 0) _exit(125);
    };
    // One sequence line of NUL bytes that outgrows the address space; the
    // tail is a hole in the file, so it takes no disk.
    const auto endless_line_in_64_mib = [limit = address_space(64)] {
        if (truncate("in.fa", 4LL << 30) != 0) _exit(124);
        limit();
    };
    const auto shut_out_of_folder = [ordinary = as_ordinary_user()] {
        chmod(".", 0);
        ordinary();
    };
    struct Case {
        const char* what;
        std::string parameters;  // rna1999.dG of the working directory; empty for none
        std::string fasta;
        std::vector<std::string> options;
        std::function<void()> in_child;
        int status;
        std::string out;  // the whole of standard output, or its start when it ends in "..."
        std::string err;  // a part of standard error; empty: nothing on it
    };
    const std::vector<Case> cases = {
        {"extreme parameter values", shipped_parameters(stacking("-1000000")), kHairpin, {}, nullptr,
         255, "The energy parameters in rna1999.dG give ...", ""},
        {"a malformed number", shipped_parameters(stacking("-0.5")), kHairpin, {}, nullptr, 255,
         "The parameter file rna1999.dG is malformed at line 12.\n", ""},
        {"a truncated parameter file", shipped_parameters(same, 40), kHairpin, {}, nullptr, 255,
         "The parameter file rna1999.dG is malformed at line 41: the file ends before its last "
         "section.\n", ""},
        {"a parameter file that links to nothing", "", kHairpin, {}, dangling_parameter_file, 255,
         "The parameter file rna1999.dG is a link to a file that does not exist.\n", ""},
        {"a byte-order mark", shipped_parameters(same), "\xEF\xBB\xBF" + kHairpin, {}, nullptr, 0,
         kHairpinOut, ""},
        {"a gapped sequence line", shipped_parameters(same), ">gapped\nGGGG-AAACCCC\n", {}, nullptr, 0,
         kHeader + "....\t0.000000\t0.000000\n\n", "record \"gapped\" has a sequence line that goes on with \"-AAACCCC\""},
        {"a sequence line led by a blank", shipped_parameters(same), ">split\nGGGGAAACCCC\n GGGG\n", {},
         nullptr, 0, kHairpinOut,
         "zelvra: warning: record \"split\" has a line read as structure annotation, not as "
         "sequence, though it holds letters: \" GGGG\""},
        {"-n beyond int", shipped_parameters(same), kHairpin, {"-n", "99999999999"}, nullptr, 1, kUsage, ""},
        {"output to /dev/full", shipped_parameters(same), kHairpin, {}, to_dev_full, 255, "",
         "cannot write to standard output: No space left on device"},
        // Room for the run on one thread: it answers, on any number of
        // processors, rather than be refused for threads it need not start.
        {"a small address space", shipped_parameters(same), kHairpin, {}, address_space(64), 0,
         kHairpinOut, ""},
        // Barely more than the program itself: refused by the guard or
        // stopped when an allocation fails, with one line.
        {"an address space too small", shipped_parameters(same), kHairpin, {}, address_space(11), 255,
         kMemoryRefusal, ""},
        // A read that fails for lack of memory is not the end of the file.
        {"a record whose line outgrows the memory", "", ">x\n", {},
         endless_line_in_64_mib, 255, "Not enough memory for reading the FASTA file.\n",
         ""},
        {"an endless input", "", kHairpin, {"-i", "/dev/zero"}, address_space(64), 255,
         "Not enough memory for reading the FASTA file.\n", ""},
        {"a name that is not UTF-8", shipped_parameters(same), ">bad\xFF\nGAAAC\n", {"-j", "on"}, nullptr, 0,
         "{ \"error\": \"0\", \"arn\": { \"name\": \"bad\\ufffd\", ...", ""},
        // A file that exists but cannot be reached is not a missing one.
        {"an input in a folder the user cannot enter", "", kHairpin, {}, shut_out_of_folder, 255,
         "in.fa has no readable FASTA record.\n", ""},
        {"an input path below a plain file", "", kHairpin, {"-i", "in.fa/in.fa"}, nullptr, 255,
         "in.fa/in.fa doesn't exist.\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch folder;
        if (!c.parameters.empty()) folder.put("rna1999.dG", c.parameters);
        // Named from the folder, so that messages naming it are known here.
        folder.put("in.fa", c.fasta);
        std::vector<std::string> args{"-i", "in.fa"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome r = run(args, folder.dir, c.in_child);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.out == kMemoryRefusal) {
            EXPECT_TRUE(r.out.rfind("The sequence has 11 letters; its tables need", 0) == 0 ||
                        r.out.rfind("Not enough memory for ", 0) == 0) << r.out;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
            continue;
        }
        const std::size_t open = c.out.size() >= 3 && c.out.compare(c.out.size() - 3, 3, "...") == 0
                                     ? c.out.size() - 3 : std::string::npos;
        if (open == std::string::npos) {
            EXPECT_EQ(r.out, c.out);
        } else {
            EXPECT_EQ(r.out.substr(0, open), c.out.substr(0, open));
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), c.status == 0 ? 0 : 1) << r.out;
        }
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// Run from a folder without a parameter file, the program finds the copy it
// was built beside, says so, and answers as it does in the repository.
TEST(ParameterLookup, EmptyFolderFindsTheShippedFile) {
    Scratch folder;
    const std::string input = folder.put("in.fa", kHairpin);
    Scratch empty;
    const Outcome r = run({"-i", input}, empty.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHairpinOut);
    EXPECT_EQ(r.err, "zelvra: no rna1999.dG in the working directory; using " +
                         std::string(ZELVRA_SOURCE_DIR) + "/rna1999.dG\n");
}

// A parameter file the user cannot read stops the run: passing over it would
// answer with the shipped parameters instead of the user's.
TEST(ParameterLookup, UnreadableFileInTheWorkingDirectoryStopsTheRun) {
    // Everything but the parameter file is open to the ordinary user.
    Scratch folder;
    chmod(folder.dir.c_str(), 0755);
    chmod(folder.put("in.fa", kHairpin).c_str(), 0644);
    const std::string own = slurp(std::string(ZELVRA_SOURCE_DIR) + "/rna1999.dG");
    chmod(folder.put("rna1999.dG", own).c_str(), 0);
    const Outcome r = run({"-i", "in.fa"}, folder.dir, as_ordinary_user());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "The parameter file rna1999.dG cannot be read: Permission denied.\n");
    EXPECT_EQ(r.err, "");
}

// A named pipe in the working directory is refused at once: reading it
// would wait for a writer that never comes. The alarm outlives the exec and
// ends a run that waits.
TEST(ParameterLookup, PipeInTheWorkingDirectoryStopsTheRunAtOnce) {
    Scratch folder;
    folder.put("in.fa", kHairpin);
    ASSERT_EQ(mkfifo((folder.dir + "/rna1999.dG").c_str(), 0644), 0);
    const Outcome r = run({"-i", "in.fa"}, folder.dir, [] { alarm(20); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "The parameter file rna1999.dG is not a regular file.\n");
    EXPECT_EQ(r.err, "");
}

// For the child: a mount namespace of its own in which the repository the
// program was built from is `empty`, a folder only root can enter, as a
// build in a private home is for everyone else. False when not allowed.
bool shut_build_root(const std::string& empty) {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(empty.c_str(), ZELVRA_SOURCE_DIR, nullptr, MS_BIND, nullptr) == 0;
}

bool can_shut_build_root(const std::string& empty) {
    if (geteuid() != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) _exit(shut_build_root(empty) ? 0 : 1);
    return wait_for(pid, 20) == 0;
}

// The build installed with its own install rule into a fresh prefix that
// every user can read; the path of the installed program.
std::string install_into(const std::string& prefix) {
    const std::string install = std::string("'") + ZELVRA_CMAKE + "' --install '" +
                                ZELVRA_BUILD_DIR + "' --prefix '" + prefix +
                                "' >/dev/null 2>&1 && chmod -R a+rX '" + prefix + "'";
    return std::system(install.c_str()) == 0 ? prefix + "/bin/zelvra" : std::string();
}

// An installed program serves every user from its own copy of the file: the
// build tree it came from, readable or not, does not change what it computes.
// Without its copy it passes over a build root it cannot read.
TEST(ParameterLookup, InstalledProgramUsesItsOwnCopyForEveryUser) {
    Scratch input;
    chmod(input.dir.c_str(), 0755);
    const std::string fasta = input.put("in.fa", kHairpin);
    chmod(fasta.c_str(), 0644);
    Scratch empty;
    chmod(empty.dir.c_str(), 0755);
    Scratch shut;
    const bool can_shut = can_shut_build_root(shut.dir);
    const bool configured_copy_exists =
        access((std::string(ZELVRA_CONFIGURED_DATA_DIR) + "/zelvra/rna1999.dG").c_str(), F_OK) == 0;
    const std::string built_in_note =
        "zelvra: no rna1999.dG found in the working directory or with the program; using the "
        "built-in energy parameters, which differ from the shipped Turner 1999 file\n";
    struct Case {
        const char* what;
        bool shut_build_root;
        bool remove_installed_copy;
    };
    const std::vector<Case> cases = {
        {"another user", false, false},
        {"another user, the build root shut", true, false},
        {"another user, the build root shut, the installed copy removed", true, true},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.shut_build_root && !can_shut) {
            skipped += std::string(c.what) + " (needs root and mount namespaces); ";
            continue;
        }
        // The configured install's copy would be taken before the built-in set.
        if (c.remove_installed_copy && configured_copy_exists) {
            skipped += std::string(c.what) + " (a copy is installed at the configured prefix); ";
            continue;
        }
        Scratch prefix;
        const std::string program = install_into(prefix.dir);
        ASSERT_NE(program, "");
        const std::string copy = prefix.dir + "/share/zelvra/rna1999.dG";
        ASSERT_EQ(access(copy.c_str(), R_OK), 0);
        if (c.remove_installed_copy) unlink(copy.c_str());
        const auto in_child = [shut = c.shut_build_root ? shut.dir : std::string(),
                               ordinary = as_ordinary_user()] {
            if (!shut.empty() && !shut_build_root(shut)) _exit(123);
            ordinary();
        };
        const Outcome r = run_binary(program.c_str(), {"-i", fasta}, empty.dir, in_child);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (c.remove_installed_copy) {
            EXPECT_EQ(r.out, kHairpinBuiltInOut);
            EXPECT_EQ(r.err, "zelvra: passing over " + std::string(ZELVRA_SOURCE_DIR) +
                                 "/rna1999.dG, which cannot be read: Permission denied\n" +
                                 built_in_note);
        } else {
            EXPECT_EQ(r.out, kHairpinOut);
            EXPECT_EQ(r.err,
                      "zelvra: no rna1999.dG in the working directory; using " + copy + "\n");
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << "not run: " << skipped;
}

}  // namespace

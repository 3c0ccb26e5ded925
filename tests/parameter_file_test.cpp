// Which parameter file a run takes, and how a broken or unusable one is
// reported.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/parameter_file.h"
#include "core/run_error.h"
#include "tests/run_program.h"

namespace {

const std::string kShipped = std::string(ZELVRA_SOURCE_DIR) + "/rna1999.dG";

std::string write_temp(const std::string& name, const std::string& text)
{
    const std::string path = ::testing::TempDir() + "zelvra_pf_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The first `lines` lines of the shipped file.
std::string shipped_head(int lines)
{
    std::ifstream in(kShipped);
    std::string line, text;
    for (int k = 0; k < lines && std::getline(in, line); ++k)
        text += line + "\n";
    return text;
}

// What one lookup gave: the path used and the notes, or the message it
// stopped with.
struct Lookup {
    int status;  // the child's; -1 when it did not end within the bound
    std::string used;
    std::string notes;
    std::string error;
};

// Runs the lookup in a child process, as "nobody" when asked (root reads
// everything), and kills it after 20 s: a lookup that waits on a pipe must
// fail the test, not hang it.
Lookup lookup(const std::vector<std::string>& candidates, bool as_nobody)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-2, "", "", ""};
    const std::function<void()> ordinary = as_ordinary_user();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (as_nobody)
            ordinary();
        std::string used, error;
        std::ostringstream notes;
        try {
            std::unique_ptr<Nupack<long double>> engine(new Nupack<long double>());
            used = load_energy_parameters(*engine, candidates, notes);
        } catch (const RunError& e) {
            error = e.what();
        }
        const std::string reply = used + '\0' + notes.str() + '\0' + error;
        const ssize_t sent = write(fds[1], reply.data(), reply.size());
        _exit(sent == static_cast<ssize_t>(reply.size()) ? 0 : 1);
    }
    close(fds[1]);
    Lookup r{wait_for(pid, 20), "", "", ""};
    std::string reply;
    char buf[4096];
    for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;)
        reply.append(buf, static_cast<std::size_t>(got));
    close(fds[0]);
    std::istringstream fields(reply);
    std::getline(fields, r.used, '\0');
    std::getline(fields, r.notes, '\0');
    std::getline(fields, r.error, '\0');
    return r;
}

const BuildLocations kBuilt{"/home/ann/zelvra", "bin", "share", "/usr/local/share"};

// The copy that belongs with the program where it stands comes right after
// the working directory, ahead of the places fixed when it was built: an
// installed program must not depend on the build tree it came from.
TEST(ParameterFile, CandidatesFollowWhereTheProgramStands)
{
    const BuildLocations fixed_bin{"/home/ann/zelvra", "/opt/tools", "share", "/usr/local/share"};
    struct Case {
        const char* what;
        std::string program;
        BuildLocations built;
        std::vector<std::string> candidates;
    };
    const std::vector<Case> cases = {
        {"the build of a checkout", "/home/ann/zelvra/build/zelvra", kBuilt,
         {"rna1999.dG", "/home/ann/zelvra/rna1999.dG", "/usr/local/share/zelvra/rna1999.dG"}},
        {"a moved build", "/scratch/copy/build/zelvra", kBuilt,
         {"rna1999.dG", "/scratch/copy/rna1999.dG", "/home/ann/zelvra/rna1999.dG",
          "/usr/local/share/zelvra/rna1999.dG"}},
        {"installed at the configured prefix", "/usr/local/bin/zelvra", kBuilt,
         {"rna1999.dG", "/usr/local/share/zelvra/rna1999.dG", "/home/ann/zelvra/rna1999.dG"}},
        {"installed at another prefix", "/opt/lab/bin/zelvra", kBuilt,
         {"rna1999.dG", "/opt/lab/share/zelvra/rna1999.dG", "/home/ann/zelvra/rna1999.dG",
          "/usr/local/share/zelvra/rna1999.dG"}},
        {"installed at the root", "/bin/zelvra", kBuilt,
         {"rna1999.dG", "/share/zelvra/rna1999.dG", "/home/ann/zelvra/rna1999.dG",
          "/usr/local/share/zelvra/rna1999.dG"}},
        {"a bin folder configured as an absolute path", "/opt/tools/zelvra", fixed_bin,
         {"rna1999.dG", "/usr/local/share/zelvra/rna1999.dG", "/home/ann/zelvra/rna1999.dG"}},
        {"a program that does not know its path", "", kBuilt,
         {"rna1999.dG", "/home/ann/zelvra/rna1999.dG", "/usr/local/share/zelvra/rna1999.dG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parameter_file_candidates(c.program, c.built), c.candidates);
    }
}

// The running program looks beside itself (this test sits in build/tests,
// so beside build/), then where it was built.
TEST(ParameterFile, WorkingDirectoryFirstThenTheShippedCopy)
{
    const std::string build_dir = std::string(ZELVRA_BINARY).substr(
        0, std::string(ZELVRA_BINARY).rfind('/'));
    const std::vector<std::string> c = parameter_file_candidates();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0], "rna1999.dG");
    EXPECT_EQ(c[1], build_dir + "/rna1999.dG");
    EXPECT_EQ(c[2], kShipped);
    EXPECT_EQ(c[3], this_build().full_data_dir + "/zelvra/rna1999.dG");
}

TEST(ParameterFile, FirstExistingCandidateIsUsedAndNoted)
{
    const std::string missing = ::testing::TempDir() + "zelvra_pf_missing";
    // Does not exist either: its folder is a plain file.
    const std::string below_file = write_temp("plain", "") + "/rna1999.dG";
    struct Case {
        const char* what;
        std::vector<std::string> candidates;
        std::string used;
        const char* note;  // a part of the one note line; null for no note
        float stack_au_cg;  // tells the shipped file (-2.2) from the built-in set
    };
    const std::vector<Case> cases = {
        {"the first candidate", {kShipped, missing}, kShipped, nullptr, -2.2f},
        {"a later candidate", {missing, kShipped}, kShipped, "using ", -2.2f},
        {"a path below a plain file", {below_file, kShipped}, kShipped, "using ", -2.2f},
        {"none", {missing}, "", "differ from the shipped Turner 1999 file", -2.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Nupack<long double>> engine(new Nupack<long double>());
        std::ostringstream note;
        EXPECT_EQ(load_energy_parameters(*engine, c.candidates, note), c.used);
        if (c.note == nullptr) {
            EXPECT_EQ(note.str(), "");
        } else {
            EXPECT_NE(note.str().find(c.note), std::string::npos) << note.str();
            EXPECT_NE(note.str().find(c.used), std::string::npos) << note.str();
            EXPECT_EQ(note.str().find('\n'), note.str().size() - 1) << note.str();
        }
        EXPECT_FLOAT_EQ(engine->stack37[0][1], c.stack_au_cg);
    }
}

std::string make_fifo(const std::string& name)
{
    const std::string path = ::testing::TempDir() + "zelvra_pf_" + name;
    unlink(path.c_str());
    mkfifo(path.c_str(), 0644);
    return path;
}

// A broken file in the working directory stops the run: taking the shipped
// copy instead would answer with parameters the user did not give. So does a
// later one that was read and is broken. A pipe is refused without waiting.
TEST(ParameterFile, BrokenFileIsReportedAndNotReplaced)
{
    struct Case {
        const char* what;
        std::vector<std::string> candidates;
        std::string message;
    };
    const std::string truncated = write_temp("truncated", shipped_head(40));
    const std::string malformed = write_temp("malformed", "> stacking\n-0.9 -2.1\n");
    const std::string folder = ::testing::TempDir() + "zelvra_pf_folder";
    mkdir(folder.c_str(), 0755);
    const std::string fifo = make_fifo("fifo_first");
    const std::string missing = ::testing::TempDir() + "zelvra_pf_missing";
    const std::vector<Case> cases = {
        {"truncated", {truncated, kShipped},
         "The parameter file " + truncated +
             " is malformed at line 41: the file ends before its last section."},
        {"malformed", {malformed, kShipped},
         "The parameter file " + malformed + " is malformed at line 2."},
        {"a directory", {folder, kShipped},
         "The parameter file " + folder + " is a directory, not a file."},
        {"a named pipe", {fifo, kShipped},
         "The parameter file " + fifo + " is not a regular file."},
        {"a later candidate that is malformed", {missing, malformed, kShipped},
         "The parameter file " + malformed + " is malformed at line 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Lookup r = lookup(c.candidates, false);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, c.message);
        EXPECT_EQ(r.used, "");
        EXPECT_EQ(r.notes, "");
    }
}

// A later candidate that cannot be used (another user's folder, a removed
// build's leftovers) is passed over with one line naming it and why, and the
// next one is used.
TEST(ParameterFile, UnusableLaterCandidateIsPassedOverWithOneNote)
{
    // Everything but the candidate passed over is open to "nobody".
    const std::string open_dir = ::testing::TempDir() + "zelvra_pf_open";
    mkdir(open_dir.c_str(), 0755);
    chmod(open_dir.c_str(), 0755);
    const std::string good = open_dir + "/rna1999.dG";
    std::ofstream(good, std::ios::binary) << std::ifstream(kShipped, std::ios::binary).rdbuf();
    chmod(good.c_str(), 0644);
    const std::string missing = open_dir + "/missing";

    const std::string shut_dir = ::testing::TempDir() + "zelvra_pf_shut";
    mkdir(shut_dir.c_str(), 0700);
    chmod(shut_dir.c_str(), 0700);
    const std::string behind_shut = shut_dir + "/rna1999.dG";
    std::ofstream(behind_shut) << "";
    const std::string no_read = open_dir + "/no_read";
    std::ofstream(no_read) << "";
    chmod(no_read.c_str(), 0);
    const std::string folder = open_dir + "/folder";
    mkdir(folder.c_str(), 0755);
    const std::string fifo = make_fifo("fifo_later");

    struct Case {
        const char* what;
        std::string path;
        const char* reason;
        bool as_nobody;
    };
    const std::vector<Case> cases = {
        {"a folder the user cannot enter", behind_shut, "cannot be read: Permission denied", true},
        {"a file the user cannot read", no_read, "cannot be read: Permission denied", true},
        {"a directory", folder, "is a directory, not a file", false},
        {"a named pipe", fifo, "is not a regular file", false},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.as_nobody && geteuid() != 0) {
            skipped = true;
            continue;
        }
        const Lookup r = lookup({missing, c.path, good}, c.as_nobody);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.used, good);
        EXPECT_EQ(r.notes, "zelvra: passing over " + c.path + ", which " + c.reason + "\n" +
                               "zelvra: no rna1999.dG in the working directory; using " + good +
                               "\n");
    }
    if (skipped)
        GTEST_SKIP() << "the cases met as another user need root";
}

} // namespace

// Which parameter file a run takes, and how a broken or unusable one is
// reported.
#include <pwd.h>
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

// A copy of the shipped file at `path` with the given permissions.
void put_shipped_copy(const std::string& path, mode_t mode)
{
    std::ofstream(path, std::ios::binary) << std::ifstream(kShipped, std::ios::binary).rdbuf();
    chmod(path.c_str(), mode);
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
// fail the test, not hang it. `in_child` runs in the child right before the
// lookup (to set a limit).
Lookup lookup(const std::vector<std::string>& candidates, bool as_nobody,
              const std::function<void()>& in_child = nullptr)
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
        if (in_child)
            in_child();
        std::string used, error;
        std::ostringstream notes;
        try {
            std::unique_ptr<Nupack<long double>> engine(new Nupack<long double>());
            used = load_energy_parameters(*engine, candidates, notes);
        } catch (const RunError& e) {
            error = e.what();
        } catch (...) {
            _exit(3);  // rather than go on with the rest of the tests in the child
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
    // The user's own choice, whoever may write to it.
    const std::string open_to_all = ::testing::TempDir() + "zelvra_pf_open_to_all_first";
    put_shipped_copy(open_to_all, 0666);
    struct Case {
        const char* what;
        std::vector<std::string> candidates;
        std::string used;
        const char* note;  // a part of the one note line; null for no note
        float stack_au_cg;  // tells the shipped file (-2.2) from the built-in set
    };
    const std::vector<Case> cases = {
        {"the first candidate", {kShipped, missing}, kShipped, nullptr, -2.2f},
        {"a first candidate every user may write", {open_to_all, kShipped}, open_to_all, nullptr,
         -2.2f},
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
    const std::string dangling = ::testing::TempDir() + "zelvra_pf_dangling_first";
    unlink(dangling.c_str());
    ASSERT_EQ(symlink(missing.c_str(), dangling.c_str()), 0);
    // Regular by its kind, but reading its start fails.
    const std::string failing_read = "/proc/self/mem";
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
        {"a link to a file that does not exist", {dangling, kShipped},
         "The parameter file " + dangling + " is a link to a file that does not exist."},
        {"a read that fails", {failing_read, kShipped},
         "The parameter file " + failing_read + " cannot be read: Input/output error."},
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
    put_shipped_copy(good, 0644);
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
    const std::string dangling = open_dir + "/dangling";
    unlink(dangling.c_str());
    ASSERT_EQ(symlink(missing.c_str(), dangling.c_str()), 0);
    // Well-formed files that someone else could have put there: used, they
    // would change the scores.
    const std::string open_to_all = open_dir + "/open_to_all";
    put_shipped_copy(open_to_all, 0666);
    const passwd* nobody = getpwnam("nobody");
    const std::string others = open_dir + "/others";
    put_shipped_copy(others, 0644);
    const bool chowned = nobody != nullptr && chown(others.c_str(), nobody->pw_uid, -1) == 0;
    const std::string others_reason =
        "is owned by another user (uid " + std::to_string(nobody ? nobody->pw_uid : 0) + ")";

    enum class Runner { user, root, nobody };
    struct Case {
        const char* what;
        std::string path;
        std::string reason;
        Runner runner;
    };
    const std::vector<Case> cases = {
        {"a folder the user cannot enter", behind_shut, "cannot be read: Permission denied",
         Runner::nobody},
        {"a file the user cannot read", no_read, "cannot be read: Permission denied", Runner::nobody},
        {"a directory", folder, "is a directory, not a file", Runner::user},
        {"a named pipe", fifo, "is not a regular file", Runner::user},
        {"a link to a file that does not exist", dangling, "is a link to a file that does not exist",
         Runner::user},
        {"a file every user may write", open_to_all, "every user may write to", Runner::user},
        {"a file another user owns", others, others_reason, Runner::root},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.runner != Runner::user && (geteuid() != 0 || !chowned)) {
            skipped = true;
            continue;
        }
        const Lookup r = lookup({missing, c.path, good}, c.runner == Runner::nobody);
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

// A file is read only as far as its sections go: neither a fault on its
// first line nor the load of a whole file reads what follows (a sparse tail
// of several GB, held here to far less memory).
TEST(ParameterFile, NothingPastTheFirstFaultOrTheLastSectionIsRead)
{
    const off_t tail = off_t(8) << 30;
    const std::string bad_start = write_temp("bad_start_then_tail", "1 2 3\n");
    const std::string shipped = ::testing::TempDir() + "zelvra_pf_shipped_then_tail";
    put_shipped_copy(shipped, 0644);
    struct Case {
        const char* what;
        std::string path;
        std::string used;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a malformed first line", bad_start, "",
         "The parameter file " + bad_start + " is malformed at line 1."},
        {"the shipped file", shipped, shipped, ""},
    };
    const auto small_address_space = [] {
        if (!limit_address_space_to_use_plus(64u << 20))
            _exit(124);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat info;
        ASSERT_EQ(stat(c.path.c_str(), &info), 0);
        ASSERT_EQ(truncate(c.path.c_str(), info.st_size + tail), 0);
        const Lookup r = lookup({c.path, kShipped}, false, small_address_space);
        unlink(c.path.c_str());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.used, c.used);
        EXPECT_EQ(r.notes, "");
    }
}

} // namespace

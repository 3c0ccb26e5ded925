// Runs the built program as a child process and collects its exit status and
// both output streams; shared by the tests that drive the command line.
#ifndef ZELVRA_TESTS_RUN_PROGRAM_H
#define ZELVRA_TESTS_RUN_PROGRAM_H

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Exit status of the child, or -1 when it ran past the deadline and was
// killed (a search that never ends must fail the test, not hang it).
inline int wait_for(pid_t pid, int seconds = 120) {
    int wstatus = 0;
    for (int waited = 0; waitpid(pid, &wstatus, WNOHANG) == 0; ++waited) {
        if (waited >= seconds * 100) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Limits this process's address space to what it uses now plus `spare`
// bytes; false when the limit cannot be set.
inline bool limit_address_space_to_use_plus(unsigned long long spare) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + spare;
    const rlimit limit{room, room};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// For the child: root reads and enters everything, so a run that must meet
// what an ordinary user cannot reach goes on as "nobody" when root starts it.
// The user is looked up before the fork.
inline std::function<void()> as_ordinary_user() {
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 0;
    const gid_t gid = nobody ? nobody->pw_gid : 0;
    return [uid, gid] {
        if (geteuid() != 0) return;
        if (uid == 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(122);
    };
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the program in `cwd`; by default the repo root, where the parameter
// file lives. `in_child` runs in the child right before the program starts,
// after the output streams are redirected (to set a limit, or to send
// standard output elsewhere).
inline Outcome run_binary(const char* binary, const std::vector<std::string>& args,
                          const std::string& cwd = ZELVRA_SOURCE_DIR,
                          const std::function<void()>& in_child = nullptr) {
    char outName[] = "/tmp/zelvra_test_outXXXXXX";
    char errName[] = "/tmp/zelvra_test_errXXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (chdir(cwd.c_str()) != 0) _exit(120);
        if (in_child) in_child();
        std::vector<char*> argv{const_cast<char*>(binary)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary, argv.data());
        _exit(121);
    }
    const int status = wait_for(pid);
    close(outFd);
    close(errFd);
    Outcome r{status, slurp(outName), slurp(errName)};
    unlink(outName);
    unlink(errName);
    return r;
}

inline Outcome run(const std::vector<std::string>& args, const std::string& cwd = ZELVRA_SOURCE_DIR,
                   const std::function<void()>& in_child = nullptr) {
    return run_binary(ZELVRA_BINARY, args, cwd, in_child);
}

#endif

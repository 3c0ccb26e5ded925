#include "core/parameter_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <istream>
#include <streambuf>

#include "core/run_error.h"

const char* const PARAMETER_FILE_NAME = "rna1999.dG";

namespace {

// The path without its last component; empty when it has no slash.
std::string parent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The running program's path; empty when the system does not tell.
std::string running_program()
{
    char buf[4096];
    const ssize_t len = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return len <= 0 ? std::string() : std::string(buf, static_cast<std::size_t>(len));
}

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// The folder that holds the copy belonging with a program in `folder`: the
// data folder of the install whose bin folder it is, found from the folder
// itself so that a moved install still finds its own copy (a bin or data
// folder configured as an absolute path stays where it was configured);
// else the parent, as build/ sits in the repository root.
std::string folder_of_own_copy(const std::string& folder, const BuildLocations& built)
{
    const bool fixed = is_absolute(built.bin_dir) || is_absolute(built.data_dir);
    const std::string tail = "/" + built.bin_dir;
    if (is_absolute(built.bin_dir) ? folder != built.bin_dir : !ends_with(folder, tail))
        return parent(folder);
    if (fixed)
        return built.full_data_dir + "/zelvra";
    return folder.substr(0, folder.size() - tail.size()) + "/" + built.data_dir + "/zelvra";
}

void add_unique(std::vector<std::string>& list, const std::string& path)
{
    if (std::find(list.begin(), list.end(), path) == list.end())
        list.push_back(path);
}

// What looking at one candidate found: nothing there, why it cannot be used
// (the end of a sentence that starts with its path), or how reading it went.
struct Candidate {
    bool exists;
    std::string refusal;
    ParameterFileStatus status;
};

const ParameterFileStatus not_read{ParameterFileStatus::cannot_open, 0};

Candidate absent() { return {false, std::string(), not_read}; }
Candidate refused(const std::string& why) { return {true, why, not_read}; }
Candidate unreadable(int error)
{
    return refused(std::string("cannot be read: ") + std::strerror(error));
}

// A path stat() could not follow. A link whose target is gone is refused by
// name rather than taken for no file: whoever put it there meant a file.
Candidate not_followed(const std::string& path, int error)
{
    struct stat link;
    if (error == ENOENT && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        return refused("is a link to a file that does not exist");
    if (error == ENOENT || error == ENOTDIR)
        return absent();
    return unreadable(error);
}

// Why a file of this kind is no parameter file; empty for a regular file.
std::string kind_refusal(mode_t mode)
{
    if (S_ISREG(mode))
        return std::string();
    return S_ISDIR(mode) ? "is a directory, not a file" : "is not a regular file";
}

// Root, the user running, and whoever owns the program file (who built or
// installed it) are the only ones whose files may change this run's scores.
bool trusted_owner(uid_t owner)
{
    if (owner == 0 || owner == getuid() || owner == geteuid())
        return true;
    struct stat program;
    return stat("/proc/self/exe", &program) == 0 && program.st_uid == owner;
}

// Why a file the user did not name may have been put there by someone else
// (a program copied alone into a folder under /tmp looks in /tmp); empty when
// only a trusted owner could have.
std::string trust_refusal(const struct stat& info)
{
    if (!trusted_owner(info.st_uid))
        return "is owned by another user (uid " + std::to_string(info.st_uid) + ")";
    if (info.st_mode & S_IWOTH)
        return "every user may write to";
    return std::string();
}

// Keeps the descriptor closed on every way out.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

// A descriptor read one block at a time as the parser asks for more, so that
// what follows the part it reads costs neither memory nor time. A failed read
// ends the text and is kept, to be told from a file that ends early.
class DescriptorReader : public std::streambuf {
public:
    explicit DescriptorReader(int fd) : fd_(fd) {}

    int error() const { return error_; }

protected:
    int_type underflow() override
    {
        if (error_ != 0)
            return traits_type::eof();
        ssize_t got;
        do
            got = read(fd_, block_, sizeof block_);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            error_ = errno;
        if (got <= 0)
            return traits_type::eof();
        setg(block_, block_, block_ + got);
        return traits_type::to_int_type(block_[0]);
    }

private:
    int fd_;
    int error_ = 0;
    char block_[65536];
};

// Loads the file into the engine as it is read, up to its last section or
// its first fault.
Candidate read_into(Nupack<long double>& engine, int fd)
{
    DescriptorReader reader(fd);
    std::istream text(&reader);
    const ParameterFileStatus st = engine.read_parameter_text(text);
    if (reader.error() != 0)
        return unreadable(reader.error());
    return {true, std::string(), st};
}

// Reads the candidate through one descriptor, so that the file whose kind
// (and owner) was checked is the file read. A pipe or device is refused
// before it is opened: reading one could wait forever. The open does not
// wait either, in case a pipe took the file's place after the check.
Candidate look_at(const std::string& path, bool check_owner, Nupack<long double>& engine)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return not_followed(path, errno);
    std::string why = kind_refusal(info.st_mode);
    if (!why.empty())
        return refused(why);
    const Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return unreadable(errno);
    if (fstat(file.fd, &info) != 0)
        return unreadable(errno);
    why = kind_refusal(info.st_mode);
    if (why.empty() && check_owner)
        why = trust_refusal(info);
    if (!why.empty())
        return refused(why);
    return read_into(engine, file.fd);
}

RunError malformed(const std::string& path, const ParameterFileStatus& st)
{
    const std::string where = "The parameter file " + path + " is malformed at line " +
                              std::to_string(st.line);
    if (st.outcome == ParameterFileStatus::truncated)
        return RunError(where + ": the file ends before its last section.");
    return RunError(where + ".");
}

} // namespace

BuildLocations this_build()
{
    return {ZELVRA_REPO_ROOT, ZELVRA_INSTALL_BINDIR, ZELVRA_INSTALL_DATADIR, ZELVRA_DATA_DIR};
}

std::vector<std::string> parameter_file_candidates(const std::string& program,
                                                   const BuildLocations& built)
{
    const std::string name = PARAMETER_FILE_NAME;
    std::vector<std::string> list{name};
    if (!program.empty())
        add_unique(list, folder_of_own_copy(parent(program), built) + "/" + name);
    // Where the program was built and configured to be installed: the way
    // back when the program was copied somewhere on its own.
    add_unique(list, built.source_dir + "/" + name);
    add_unique(list, built.full_data_dir + "/zelvra/" + name);
    return list;
}

std::vector<std::string> parameter_file_candidates()
{
    return parameter_file_candidates(running_program(), this_build());
}

std::string load_energy_parameters(Nupack<long double>& engine,
                                   const std::vector<std::string>& candidates,
                                   std::ostream& note)
{
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const std::string& path = candidates[k];
        // The first candidate is the user's own choice, whoever owns it.
        const Candidate found = look_at(path, k > 0, engine);
        if (!found.exists)
            continue;
        if (!found.refusal.empty()) {
            if (k == 0)
                throw RunError("The parameter file " + path + " " + found.refusal + ".");
            // A read that failed part way may have left some of its values in
            // the engine; the next file or the built-in set replaces them all.
            note << "zelvra: passing over " << path << ", which " << found.refusal << std::endl;
            continue;
        }
        if (found.status.outcome != ParameterFileStatus::loaded)
            throw malformed(path, found.status);
        if (k > 0)
            note << "zelvra: no " << PARAMETER_FILE_NAME << " in the working directory; using "
                 << path << std::endl;
        return path;
    }
    note << "zelvra: no " << PARAMETER_FILE_NAME
         << " found in the working directory or with the program; using the built-in energy "
            "parameters, which differ from the shipped Turner 1999 file" << std::endl;
    engine.load_default_parameters();
    return std::string();
}

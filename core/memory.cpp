/*
 * Measures how much more memory the process can take under each bound the system states. Physical
 * room is MemAvailable, or the free pages when /proc/meminfo gives none, narrowed by the room of
 * the process's cgroup and every cgroup above it, in v2 and v1. Address and data room are the soft
 * rlimits minus the sizes that /proc/self/statm reports. Every figure is optional and smaller
 * drops an absent one, so the result is the tightest stated bound, or absent.
 */
#include "core/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// A whole non-negative decimal number, blanks and a line break around it
// allowed; absent for anything else ("max" included).
std::optional<std::uint64_t> whole_number(const std::string& text)
{
    // Takes one token with nothing after it: " 1024\n" gives 1024, while "1 2" and "max" give
    // none; digits only refuses a sign, and ERANGE refuses values above 2^64 - 1.
    std::istringstream in(text);
    std::string token, rest;
    if (!(in >> token) || in >> rest)
        return std::nullopt;
    for (char c : token)
        if (c < '0' || c > '9')
            return std::nullopt;
    errno = 0;
    const unsigned long long v = std::strtoull(token.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

std::string file_text(const std::string& path)
{
    // A missing file leaves the text empty, which whole_number refuses, so that cgroup level drops
    // out.
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The room of the cgroup at `path` under the mount `root`, and of every
// cgroup above it: a parent's limit binds its children too.
std::optional<std::uint64_t> hierarchy_room(const std::string& root, std::string path,
                                            const char* limit_file, const char* usage_file)
{
    std::optional<std::uint64_t> room;
    while (true) {
        const std::string dir = root + path;
        room = smaller(room, cgroup_room(file_text(dir + "/" + limit_file),
                                         file_text(dir + "/" + usage_file)));
        // For path "/a/b" it visits root/a/b, root/a, then root itself once path is empty, and
        // stops; a level without the files gives no figure and does not narrow room.
        if (path.empty() || path == "/")
            return room;
        path = path.substr(0, path.rfind('/'));
    }
}

// Pages of /proc/self/statm field `index` (0 the whole address space, 5 data
// and stack) in bytes; 0 when unknown.
std::uint64_t statm_bytes(int index)
{
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    // Reads fields 0 through index and keeps the last one read; a short file gives 0.
    for (int k = 0; k <= index; ++k)
        if (!(in >> pages))
            return 0;
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? pages * static_cast<std::uint64_t>(page) : 0;
}

// Room under a resource limit; `used` is what the process holds of it already.
std::optional<std::uint64_t> rlimit_room(int resource, std::uint64_t used)
{
    struct rlimit lim;
    if (getrlimit(resource, &lim) != 0)
        return std::nullopt;
    // Uses the soft limit, the one the kernel enforces on this process.
    return limit_room(lim.rlim_cur, lim.rlim_cur == RLIM_INFINITY, used);
}

} // namespace

std::optional<std::uint64_t> meminfo_available(std::istream& meminfo)
{
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t kib = 0;
        if (fields >> key && key == "MemAvailable:")
            return fields >> kib ? std::optional<std::uint64_t>(kib * 1024) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> cgroup_room(const std::string& limit_text, const std::string& usage_text)
{
    const std::optional<std::uint64_t> limit = whole_number(limit_text);
    const std::optional<std::uint64_t> usage = whole_number(usage_text);
    if (!limit || !usage)
        return std::nullopt;
    // Usage at or above the limit gives 0: limit 100 with usage 120 gives 0, not a wrapped-around
    // figure.
    return *usage >= *limit ? 0 : *limit - *usage;
}

std::optional<std::string> cgroup_path(std::istream& proc_cgroup, const std::string& key)
{
    // Lines are "id:controllers:path"; v1 may list several controllers.
    std::string line;
    while (std::getline(proc_cgroup, line)) {
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::istringstream list(controllers);
        std::string c;
        // "0::/user.slice" has empty controllers and matches key "", returning "/user.slice";
        // "4:cpu,memory:/x" matches "memory" through the comma split.
        bool match = controllers.empty() && key.empty();
        while (!match && std::getline(list, c, ','))
            match = c == key;
        if (match)
            return line.substr(b + 1);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> limit_room(std::uint64_t limit, bool unlimited, std::uint64_t used)
{
    if (unlimited)
        return std::nullopt;
    return used >= limit ? 0 : limit - used;
}

std::optional<std::uint64_t> smaller(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return *a < *b ? a : b;
}

MemoryRoom memory_room()
{
    MemoryRoom room;
    std::ifstream meminfo("/proc/meminfo");
    room.physical = meminfo_available(meminfo);
    if (!room.physical) {
        // Without /proc the free pages are the best figure the system gives.
        const long pages = sysconf(_SC_AVPHYS_PAGES);
        const long page = sysconf(_SC_PAGESIZE);
        if (pages >= 0 && page > 0)
            room.physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
    }
    // Each lookup opens /proc/self/cgroup afresh because cgroup_path consumes the stream. The v2
    // path is tried under both the pure v2 mount and the hybrid unified mount, and a mount without
    // that path adds nothing.
    std::ifstream v2("/proc/self/cgroup");
    if (const std::optional<std::string> path = cgroup_path(v2, ""))
        for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
            room.physical = smaller(room.physical, hierarchy_room(root, *path, "memory.max", "memory.current"));
    std::ifstream v1("/proc/self/cgroup");
    if (const std::optional<std::string> path = cgroup_path(v1, "memory"))
        room.physical = smaller(room.physical, hierarchy_room("/sys/fs/cgroup/memory", *path,
                                                              "memory.limit_in_bytes",
                                                              "memory.usage_in_bytes"));
    room.address = rlimit_room(RLIMIT_AS, statm_bytes(0));
    room.data = rlimit_room(RLIMIT_DATA, statm_bytes(5));
    return room;
}

std::optional<std::uint64_t> smallest(const MemoryRoom& room)
{
    return smaller(room.physical, smaller(room.address, room.data));
}

std::optional<std::uint64_t> available_memory() { return smallest(memory_room()); }

#ifndef ZELVRA_CORE_MEMORY_H
#define ZELVRA_CORE_MEMORY_H

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

// How much more memory this process can count on, in bytes. Each figure is
// absent when the system does not state it; a stated 0 is 0.

// "MemAvailable:" of /proc/meminfo.
std::optional<std::uint64_t> meminfo_available(std::istream& meminfo);

// Room a cgroup leaves: its limit (v2 memory.max, v1 memory.limit_in_bytes)
// minus its usage (memory.current, memory.usage_in_bytes), 0 when usage has
// reached it. Absent for "max", an unreadable figure or a missing file.
std::optional<std::uint64_t> cgroup_room(const std::string& limit_text, const std::string& usage_text);

// Path of the cgroup of the process in the hierarchy that line `key` of
// /proc/self/cgroup names: "" for the v2 line ("0::/path"), "memory" for the
// v1 memory controller. Absent when there is no such line.
std::optional<std::string> cgroup_path(std::istream& proc_cgroup, const std::string& key);

// Room a resource limit leaves above what the process already uses;
// absent for an unlimited resource.
std::optional<std::uint64_t> limit_room(std::uint64_t limit, bool unlimited, std::uint64_t used);

// The smaller of two figures; an absent one does not count.
std::optional<std::uint64_t> smaller(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b);

// What this process can still take of each budget that bounds it, in bytes;
// absent where the system states no bound.
struct MemoryRoom {
    // Memory the system can give: the smaller of MemAvailable and the room of
    // the process's cgroup and every cgroup above it (v2 and v1).
    std::optional<std::uint64_t> physical;
    // Room under the address-space limit (ulimit -v), which counts every
    // mapping, reserved or used.
    std::optional<std::uint64_t> address;
    // Room under the data limit (ulimit -d), which counts writable private
    // mappings (heaps and thread stacks).
    std::optional<std::uint64_t> data;
};

// The room of this process now.
MemoryRoom memory_room();

// The smallest of the three.
std::optional<std::uint64_t> smallest(const MemoryRoom& room);

// The smallest room of this process now.
std::optional<std::uint64_t> available_memory();

#endif

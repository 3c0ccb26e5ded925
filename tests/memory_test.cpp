// The figures the memory guard takes the smallest of: each is read from the
// text the system gives, a stated 0 stays 0 and only a missing figure is
// unknown.
#include <gtest/gtest.h>

#include <sstream>

#include "core/memory.h"

namespace {

// An empty optional, the result for a missing figure, named so the case tables below read plainly.
const std::optional<std::uint64_t> unknown;

TEST(Memory, MemAvailableOfZeroIsZeroAndMissingIsUnknown)
{
    struct Case {
        const char* meminfo;
        std::optional<std::uint64_t> bytes;
    };
    // 1000 kB yields 1024000 bytes, so a kB is taken as 1024 bytes; a MemAvailable line without a
    // number counts as missing, not as 0.
    const Case cases[] = {
        {"MemTotal: 8000 kB\nMemAvailable:    1000 kB\n", 1024000},
        {"MemAvailable: 0 kB\n", 0},
        {"MemTotal: 8000 kB\nMemFree: 10 kB\n", unknown},
        {"MemAvailable:\n", unknown},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.meminfo);
        EXPECT_EQ(meminfo_available(in), c.bytes) << c.meminfo;
    }
}

TEST(Memory, CgroupRoomIsLimitMinusUsage)
{
    struct Case {
        const char* limit;
        const char* usage;
        std::optional<std::uint64_t> room;
    };
    // Usage at or above the limit gives 0 room, not a wrapped-around number: 1000 - 4000 stays 0.
    const Case cases[] = {
        {"1000\n", "300\n", 700},
        {"1000\n", "1000\n", 0},
        {"1000\n", "4000\n", 0},
        {"max\n", "300\n", unknown},  // v2 without a limit
        {"", "", unknown},            // no such file
        {"9223372036854771712\n", "0\n", 9223372036854771712ull},  // v1 without a limit
    };
    for (const Case& c : cases)
        EXPECT_EQ(cgroup_room(c.limit, c.usage), c.room) << c.limit << " / " << c.usage;
}

TEST(Memory, CgroupPathOfEachHierarchy)
{
    // With an empty name the "0::" line answers; "memory" picks the line whose list holds it; text
    // with neither gives nullopt.
    const char* text = "9:name=systemd:/\n4:cpu,memory:/jobs/7\n0::/user/session\n";
    std::istringstream v2(text), v1(text), none("1:cpu:/\n");
    EXPECT_EQ(cgroup_path(v2, ""), std::optional<std::string>("/user/session"));
    EXPECT_EQ(cgroup_path(v1, "memory"), std::optional<std::string>("/jobs/7"));
    EXPECT_EQ(cgroup_path(none, "memory"), std::nullopt);
}

TEST(Memory, LimitsAndTheSmallestFigure)
{
    // With the middle argument true the room is unknown despite the limit of 1000; with false it
    // is limit minus usage, floored at 0.
    EXPECT_EQ(limit_room(1000, false, 300), std::optional<std::uint64_t>(700));
    EXPECT_EQ(limit_room(1000, false, 5000), std::optional<std::uint64_t>(0));
    EXPECT_EQ(limit_room(1000, true, 300), unknown);
    // An unknown side is ignored while a known 0 is kept, so 0 beats 5.
    EXPECT_EQ(smaller(unknown, 5), std::optional<std::uint64_t>(5));
    EXPECT_EQ(smaller(0, 5), std::optional<std::uint64_t>(0));
    EXPECT_EQ(smaller(unknown, unknown), unknown);
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The clocks bench/run.sh reads, on the monotonic clock the window's UI trace
// and the virtual programmer's events stamp with. What it writes to a file is
// one JSON object a line, as they write, for bench_figures to read.
//   bench_clock now                  seconds.microseconds now
//   bench_clock exec FILE CMD ARG... writes {"t":..,"kind":"exec","pid":..} to
//                                    FILE, then becomes CMD: the process start
//   bench_clock sample FILE MARK [PID]
//                                    appends {"t":..,"kind":"sample","mark":MARK,
//                                    "load1":..} and, for a process, its CPU
//                                    time ("cpu_ns": user + system, every thread,
//                                    ended ones included), the same sum from
//                                    /proc/PID/stat in its ticks ("stat_ticks",
//                                    "clk_tck" a second) and its resident memory
//                                    ("rss_kb", "hwm_kb" the peak)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fputs("usage: bench_clock now | exec FILE COMMAND [ARG]... | sample FILE MARK [PID]\n", stderr);
    return 2;
}

timespec monotonic_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

std::string microseconds_text(const timespec& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%06ld", static_cast<long long>(t.tv_sec), t.tv_nsec / 1000);
    return text;
}

int exec_stamped(const char* file, char** command)
{
    FILE* out = std::fopen(file, "w");
    if (!out) {
        std::fprintf(stderr, "bench_clock: %s: %s\n", file, std::strerror(errno));
        return 1;
    }
    // Stamped last, just before the exec, so nothing of this helper is counted.
    std::fprintf(out, "{\"t\":%s,\"kind\":\"exec\",\"pid\":%ld}\n", microseconds_text(monotonic_now()).c_str(),
                 static_cast<long>(getpid()));
    std::fclose(out);
    execvp(command[0], command);
    std::fprintf(stderr, "bench_clock: %s: %s\n", command[0], std::strerror(errno));
    return 127;
}

// A JSON string; marks are the script's own words, but a quote must not break the line.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    return out + '"';
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of "Key:" in /proc/PID/status, in kB.
long status_kb(const std::string& status, const char* key)
{
    const std::size_t at = status.find(std::string("\n") + key + ':');
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + std::strlen(key) + 2, nullptr, 10);
}

// utime + stime from /proc/PID/stat, in clock ticks: the 14th and 15th
// fields, counted after the command name, which may hold blanks.
long long stat_ticks(const std::string& stat)
{
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15) {
            stime = std::atoll(field.c_str());
            return utime + stime;
        }
    }
    return -1;
}

int sample(const char* file, const char* mark, const char* pid_text)
{
    std::string line = "{\"t\":" + microseconds_text(monotonic_now()) + ",\"kind\":\"sample\",\"mark\":" + quoted(mark);
    double load1 = 0;
    std::istringstream(file_text("/proc/loadavg")) >> load1;
    char load[32];
    std::snprintf(load, sizeof load, "%.2f", load1);
    line += ",\"load1\":" + std::string(load);
    if (pid_text) {
        char* end = nullptr;
        const long pid = std::strtol(pid_text, &end, 10);
        if (*end != '\0' || pid <= 0)
            return usage();
        clockid_t clock{};
        timespec used{};
        if (const int error = clock_getcpuclockid(static_cast<pid_t>(pid), &clock)) {
            std::fprintf(stderr, "bench_clock: process %ld: %s\n", pid, std::strerror(error));
            return 1;
        }
        if (clock_gettime(clock, &used) != 0) {
            std::fprintf(stderr, "bench_clock: process %ld: %s\n", pid, std::strerror(errno));
            return 1;
        }
        const std::string proc = "/proc/" + std::to_string(pid);
        const std::string status = file_text(proc + "/status");
        line += ",\"pid\":" + std::to_string(pid) +
                ",\"cpu_ns\":" + std::to_string(static_cast<long long>(used.tv_sec) * 1000000000LL + used.tv_nsec) +
                ",\"stat_ticks\":" + std::to_string(stat_ticks(file_text(proc + "/stat"))) +
                ",\"clk_tck\":" + std::to_string(sysconf(_SC_CLK_TCK)) +
                ",\"rss_kb\":" + std::to_string(status_kb(status, "VmRSS")) +
                ",\"hwm_kb\":" + std::to_string(status_kb(status, "VmHWM"));
    }
    FILE* out = std::fopen(file, "a");
    if (!out) {
        std::fprintf(stderr, "bench_clock: %s: %s\n", file, std::strerror(errno));
        return 1;
    }
    std::fprintf(out, "%s}\n", line.c_str());
    return std::fclose(out) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "now") == 0) {
        std::printf("%s\n", microseconds_text(monotonic_now()).c_str());
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "exec") == 0)
        return exec_stamped(argv[2], argv + 3);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "sample") == 0)
        return sample(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    return usage();
}

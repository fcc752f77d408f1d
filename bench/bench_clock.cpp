// The clocks bench/run.sh reads, on the monotonic clock the window's UI trace
// and the virtual programmer stamp with:
//   bench_clock now                  seconds.microseconds now
//   bench_clock exec FILE CMD ARG... writes "<pid> <seconds.microseconds>" to
//                                    FILE, then becomes CMD: the process start
//   bench_clock cpu PID              the process's CPU time (user + system,
//                                    every thread, ended ones included) in
//                                    seconds.nanoseconds; /proc/PID/stat gives
//                                    the same sum in 10 ms ticks
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fputs("usage: bench_clock now | exec FILE COMMAND [ARG]... | cpu PID\n", stderr);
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
    std::fprintf(out, "%ld %s\n", static_cast<long>(getpid()), microseconds_text(monotonic_now()).c_str());
    std::fclose(out);
    execvp(command[0], command);
    std::fprintf(stderr, "bench_clock: %s: %s\n", command[0], std::strerror(errno));
    return 127;
}

int cpu_time(const char* pid_text)
{
    char* end = nullptr;
    const long pid = std::strtol(pid_text, &end, 10);
    if (*end != '\0' || pid <= 0)
        return usage();
    clockid_t clock{};
    if (const int error = clock_getcpuclockid(static_cast<pid_t>(pid), &clock)) {
        std::fprintf(stderr, "bench_clock: process %ld: %s\n", pid, std::strerror(error));
        return 1;
    }
    timespec used{};
    if (clock_gettime(clock, &used) != 0) {
        std::fprintf(stderr, "bench_clock: process %ld: %s\n", pid, std::strerror(errno));
        return 1;
    }
    std::printf("%lld.%09ld\n", static_cast<long long>(used.tv_sec), used.tv_nsec);
    return 0;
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
    if (argc == 3 && std::strcmp(argv[1], "cpu") == 0)
        return cpu_time(argv[2]);
    return usage();
}

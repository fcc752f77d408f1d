// SPDX-License-Identifier: GPL-3.0-or-later
#include "console_command.h"
#include "console_session.h"
#include "event_line.h"
#include "line_writer.h"
#include "sim_options.h"
#include "virtual_programmer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <utility>

namespace {

// A line longer than any command is refused whole rather than kept growing.
constexpr std::size_t longest_line = 4096;

std::string stamped(const std::string& text)
{
    return sim::format_time_stamp(std::chrono::steady_clock::now()) + ' ' + text;
}

// The file --events names, written through a LineWriter of its own.
class EventsFile {
public:
    explicit EventsFile(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
    {
        if (fd_ >= 0)
            writer_ = std::make_unique<sim::LineWriter>(fd_);
    }
    ~EventsFile()
    {
        writer_.reset(); // drains what is waiting first
        if (fd_ >= 0)
            ::close(fd_);
    }
    EventsFile(const EventsFile&) = delete;
    EventsFile& operator=(const EventsFile&) = delete;

    // Null when the file could not be opened (errno says why).
    sim::LineWriter* writer() { return writer_.get(); }

private:
    const int fd_;
    std::unique_ptr<sim::LineWriter> writer_;
};

// Takes the operator's lines from standard input until the end of it, SIGINT,
// SIGTERM or "quit". Sleeps in poll() between them.
class Console {
public:
    Console(sim::ConsoleSession& session, const sim::VirtualProgrammer& programmer, sim::LineWriter& out,
            sim::LineWriter* events, int stop_fd)
        : session_(session), programmer_(programmer), out_(out), events_(events), stop_fd_(stop_fd)
    {
    }

    void serve()
    {
        bool input_open = true;
        while (!quit_) {
            pollfd fds[2] = {{input_open ? STDIN_FILENO : -1, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            // Unbounded: both events are descriptors, so none can be missed.
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                std::cerr << "vostrel-sim: poll: " << std::strerror(errno) << '\n';
                return;
            }
            if (fds[1].revents & POLLIN)
                return;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
                input_open = read_input();
        }
    }

private:
    // False once standard input has ended; the device goes on serving.
    bool read_input()
    {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (n <= 0) {
            // A background job reading its terminal gets EIO (SIGTTIN is
            // ignored): normal for `vostrel-sim &`, so nothing is said; the
            // device serves on without commands. Any other failure is worth a line.
            if (n < 0 && errno != EIO)
                std::cerr << "vostrel-sim: standard input: " << std::strerror(errno) << "; commands are off\n";
            if (!pending_.empty())
                take_line(std::exchange(pending_, {}));
            return false;
        }
        pending_.append(buffer, std::size_t(n));
        for (std::size_t end; !quit_ && (end = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            take_line(line);
        }
        if (pending_.size() > longest_line) {
            std::cerr << "vostrel-sim: line too long, ignored\n";
            pending_.clear();
            skipping_ = true;
        }
        return true;
    }

    void take_line(const std::string& line)
    {
        // The tail of a refused overlong line is not a command of its own.
        if (std::exchange(skipping_, false))
            return;
        const sim::ConsoleParse parsed = sim::parse_console_command(line);
        if (!parsed.command) {
            if (!parsed.error.empty())
                std::cerr << "vostrel-sim: " << parsed.error << '\n';
            return;
        }
        const sim::ConsoleReply reply = session_.run(*parsed.command);
        if (!reply.error.empty()) {
            std::cerr << "vostrel-sim: " << reply.error << '\n';
            return;
        }
        if (parsed.command->kind == sim::ConsoleCommand::Kind::help) {
            for (const auto& text : reply.lines)
                out_.write_line(text);
        } else {
            for (const auto& text : reply.lines)
                out_.write_line(stamped("ok " + text));
        }
        if (events_)
            if (auto line =
                    sim::command_event_line(std::chrono::steady_clock::now(), *parsed.command, programmer_.port_path()))
                events_->write_line(std::move(*line));
        quit_ = reply.quit;
    }

    sim::ConsoleSession& session_;
    const sim::VirtualProgrammer& programmer_;
    sim::LineWriter& out_;
    sim::LineWriter* const events_;
    const int stop_fd_;
    std::string pending_;
    bool skipping_ = false;
    bool quit_ = false;
};

} // namespace

// Serves a virtual programmer, taking commands on standard input, until
// SIGINT, SIGTERM or "quit".
int main(int argc, char** argv)
{
    std::string error;
    const auto options = sim::parse_sim_options({argv + 1, argv + argc}, error);
    if (!options) {
        std::cerr << "vostrel-sim: " << error << '\n' << sim::sim_usage;
        return 2;
    }
    if (options->help) {
        std::cout << sim::sim_usage << sim::console_help;
        return 0;
    }
    if (options->version) {
        std::cout << "vostrel-sim " VOSTREL_VERSION "\n";
        return 0;
    }

    // Blocked before any thread exists, so that every thread inherits the mask
    // and the signals are only ever taken through the signalfd below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A reader of standard output that goes away must not end the device, and
    // `vostrel-sim &` from a shell must not be stopped for reading its terminal.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    const int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (stop_fd < 0) {
        std::cerr << "vostrel-sim: signalfd: " << std::strerror(errno) << '\n';
        return 1;
    }

    try {
        sim::LineWriter out(STDOUT_FILENO);
        std::unique_ptr<EventsFile> events_file;
        sim::LineWriter* events = nullptr;
        if (!options->events.empty()) {
            events_file = std::make_unique<EventsFile>(options->events);
            events = events_file->writer();
            if (!events) {
                std::cerr << "vostrel-sim: " << options->events << ": " << std::strerror(errno) << '\n';
                return 1;
            }
        }
        sim::VirtualProgrammer programmer;
        programmer.set_chip(options->chip);
        programmer.set_version_report(options->report, options->prefix);
        programmer.set_burn_ticks(options->ticks, options->tick_interval);
        std::vector<std::string> links;
        if (!options->link.empty()) {
            if (!programmer.link_as(options->link)) {
                std::cerr << "vostrel-sim: cannot link " << options->link << " to " << programmer.port_path() << '\n';
                return 1;
            }
            links.push_back(options->link);
        }

        // Scripts read the first line to find the port, and may use it at once:
        // the observer is in place before it goes out, and nothing goes before it.
        const bool human = !options->quiet;
        if (human || events)
            programmer.set_wire_observer([&out, events, human](const sim::WireEvent& event) {
                if (human)
                    out.write_line(sim::format_wire_event(event));
                if (events)
                    events->write_line(sim::wire_event_line(event));
            });
        std::string first = programmer.port_path();
        for (const auto& link : links)
            first += ' ' + link;
        if (events)
            events->start(sim::serving_event_line(std::chrono::steady_clock::now(), programmer.port_path(), links));
        out.start(first);

        sim::ConsoleSession session(programmer, options->prefix, links);
        Console(session, programmer, out, events, stop_fd).serve();
        programmer.set_wire_observer(nullptr);
    } catch (const std::exception& e) {
        std::cerr << "vostrel-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

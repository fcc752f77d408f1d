#include "sim_options.h"
#include "virtual_programmer.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <pthread.h>

// Serves a virtual programmer until SIGINT or SIGTERM.
int main(int argc, char** argv)
{
    std::string error;
    const auto options = sim::parse_sim_options({argv + 1, argv + argc}, error);
    if (!options) {
        std::cerr << "vostrel-sim: " << error << '\n' << sim::sim_usage;
        return 2;
    }
    if (options->help) {
        std::cout << sim::sim_usage;
        return 0;
    }

    // Blocked before the serving thread exists, so that it inherits the mask and
    // the signals are only ever taken by sigwait() below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(options->chip);
        programmer.set_version_report(options->report, options->prefix);
        programmer.set_burn_ticks(options->ticks, options->tick_interval);
        if (!options->link.empty() && !programmer.link_as(options->link)) {
            std::cerr << "vostrel-sim: cannot link " << options->link << " to " << programmer.port_path() << '\n';
            return 1;
        }

        std::cout << programmer.port_path();
        if (!options->link.empty())
            std::cout << ' ' << options->link;
        std::cout << std::endl;

        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
    } catch (const std::exception& e) {
        std::cerr << "vostrel-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

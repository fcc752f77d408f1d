// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include "cli/cli_run.h"
#include "cli/interrupts.h"

// vostrel-cli: the command-line tool for benches and production lines. The
// timings are always the shipped defaults; only tests run the logic faster.
int main(int argc, char* argv[])
{
    // Before any thread: Ctrl+C and SIGTERM become events the run decides on.
    SignalInterrupts interrupts;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vostrel-cli"));
    QFile in;
    QFile out;
    QFile err;
    // On the descriptors themselves: nothing waits in a stdio buffer when a
    // line is written, so progress and results appear as they happen.
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !err.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !in.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return 2;
    CliEnvironment env;
    env.out = &out;
    env.err = &err;
    env.in = &in;
    env.err_is_terminal = ::isatty(STDERR_FILENO) == 1;
    env.err_columns = columns_of_terminal(STDERR_FILENO);
    env.in_is_terminal = ::isatty(STDIN_FILENO) == 1;
    env.interrupts = &interrupts;
    return run_cli(QCoreApplication::arguments(), env);
}

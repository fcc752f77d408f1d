// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/production_run.h"

#include <optional>

#include <QElapsedTimer>

#include "cli/arming.h"
#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "cli/interrupts.h"
#include "cli/operator_words.h"
#include "cli/output_lines.h"
#include "cli/production_display.h"
#include "cli/record_closer.h"
#include "cli/run_setup.h"
#include "cli/run_waiter.h"
#include "link/diagnostics.h"
#include "production/production_line.h"

namespace {

int status_code(ExitStatus status)
{
    return static_cast<int>(status);
}

// The flows' diagnostic lines of every lane, on standard error when asked for.
class LaneDiagnostics : public DiagnosticSink {
public:
    LaneDiagnostics(ProductionDisplay& display, bool shown) : display_(display), shown_(shown) {}
    void diagnostic(const QString& line) override
    {
        if (shown_)
            display_.note(line);
    }

private:
    ProductionDisplay& display_;
    const bool shown_;
};

// The answer to the first Ctrl+C: a burn is said to be followed to its end
// only where one is under way.
QString first_stop_text(const QStringList& burning)
{
    if (burning.isEmpty())
        return QStringLiteral("no new chips; no burn is under way, so the line stops now");
    if (burning.size() == 1)
        return QStringLiteral("no new chips; the burn under way on %1 is followed to its end and recorded. Press "
                              "Ctrl+C again to stop at once")
            .arg(burning.first());
    return QStringLiteral("no new chips; the burns under way on %1 are followed to their ends and recorded. Press "
                          "Ctrl+C again to stop at once")
        .arg(burning.join(QStringLiteral(", ")));
}

} // namespace

int run_production(const CliOptions& options, const CliEnvironment& env, OutputLines& out, OutputLines& err)
{
    ExitStatus setup_status = ExitStatus::success;
    std::optional<RunSetup> setup = prepare_run(options, env, err, setup_status);
    if (!setup)
        return status_code(setup_status);
    RecordCloser record_closer(setup->record, err, env.timing.record_busy_bound, env.interrupts);
    const KeyKind kind = setup->kind;
    const QList<int>& keys = kind == KeyKind::kirn ? *setup->keys->kirn_keys : *setup->keys->olva_keys;
    if (!armed(options, env, *setup, keys, err))
        return status_code(ExitStatus::bad_input);

    ProductionDisplay::Options display_options;
    display_options.terminal = env.err_is_terminal && !options.json && !setup->trace_to_err;
    display_options.json = options.json;
    display_options.bell = !options.quiet;
    display_options.columns = env.err_columns;
    display_options.recorded = setup->record != nullptr;
    if (setup->record) {
        try {
            const RecordTotals today = setup->record->totals_today(
                setup->identity.station, QString::fromLatin1(setup->keys->sha256_hex), QStringLiteral("burn"));
            display_options.today_passed = today.passed;
            display_options.today_failed = today.failed;
        } catch (const RecordError& error) {
            err.error(error.text());
        }
    }
    ProductionDisplay display(out, err, setup->ports, display_options);
    LaneDiagnostics diagnostics(display, options.verbose);

    ProductionLine::Setup line_setup;
    line_setup.ports = setup->ports;
    line_setup.kind = kind;
    line_setup.keys = &*setup->keys;
    line_setup.quota = setup->job ? setup->job->job.quota : 0;
    line_setup.timing = env.timing;
    line_setup.record = setup->record.get();
    line_setup.identity = &setup->identity;
    line_setup.diagnostics = &diagnostics;
    line_setup.trace = setup->trace.get();
    line_setup.stop_after_failures = options.stop_after_failures;
    RunWaiter waiter(setup->ports.size());
    ProductionLine line(
        line_setup, [&](const LaneEvent& event) { display.event(event); }, [&] { waiter.lane_ended(); });
    int signal = 0;
    QElapsedTimer running;
    running.start();
    line.start();
    // Enter takes chips again on every lane held after failures in a row; a
    // port, or a lane's number, and Enter on that lane alone.
    std::optional<OperatorWords> words;
    words.emplace(env.in, [&](const QString& said) {
        int number = 0;
        bool numbered = false;
        number = said.toInt(&numbered);
        const QString port =
            numbered && number >= 1 && number <= setup->ports.size() ? setup->ports.at(number - 1) : said;
        const QStringList resumed = line.resume(port);
        if (!resumed.isEmpty())
            display.note(QStringLiteral("taking chips again on %1").arg(resumed.join(QStringLiteral(", "))));
        else if (!line.held().isEmpty())
            display.note(OutputLines::error_text(
                QStringLiteral("no lane %1 waits for Enter; these do: %2").arg(said, line.held().join(", "))));
    });

    // A production line runs until the operator stops it; its lanes end on
    // their own only when refused, so they are looked at seldom, sparing an
    // idle line the wake-ups.
    waiter.wait(
        env.interrupts, RunWaiter::no_bound,
        [&](int received, int times) {
            signal = received;
            if (times > 1) {
                display.note(OutputLines::error_text(
                    QStringLiteral("stopping at once; a burn under way is not followed to its end")));
                line.stop_now();
                record_closer.hurry(env.timing.record_stop_grace);
                return;
            }
            display.note(OutputLines::error_text(first_stop_text(line.wind_down())));
        },
        2000);
    line.join();
    words.reset();
    // Named again at the end, where the operator looks last.
    for (const QString& chip : line.unfinished_chips())
        display.note(OutputLines::error_text(
            QStringLiteral("set aside the chip on %1: its burn's row could not be finished and stays started")
                .arg(chip)));
    display.close();
    display.summary(running.nsecsElapsed() / 1e9, setup->record ? setup->record->spooled_rows() : 0);
    if (setup->trace && !setup->trace->healthy()) {
        err.error(QStringLiteral("could not write the whole trace to %1").arg(options.trace));
        return status_code(ExitStatus::bad_input);
    }
    // The first Ctrl+C is how a line stops; a second one that cut a burn short ends the run as interrupted.
    if (line.burn_interrupted() && signal != 0)
        return record_closer.end_with(128 + signal);
    return record_closer.end_with(
        status_code(display.any_failed() ? ExitStatus::programmer_failed : ExitStatus::success));
}

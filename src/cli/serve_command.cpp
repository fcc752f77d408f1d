// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/serve_command.h"

#include <QFileInfo>

#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "cli/exit_status.h"
#include "cli/interrupts.h"
#include "cli/output_lines.h"
#include "cli/record_closer.h"
#include "cli/record_opening.h"
#include "record/record.h"
#include "serve/access_token.h"
#include "serve/line_server.h"
#include "serve/listen_address.h"

namespace {

constexpr int bad_input = static_cast<int>(ExitStatus::bad_input);

// How often the wait for Ctrl+C looks up; it ends at the signal itself.
constexpr int interrupt_look_ms = 1000;

} // namespace

// Checks the options, opens the record, adds its view indexes, then serves until a signal arrives.
// It hurries the record, stops the server, and closes the record within its bound.
int run_serve(const CliOptions& options, const CliEnvironment& env, OutputLines& out, OutputLines& err)
{
    // Nothing but a signal stops serving, so a run that cannot hear one is refused.
    if (!env.interrupts) {
        err.error(QStringLiteral("'serve' runs until Ctrl+C or SIGTERM, and this run hears neither"));
        return bad_input;
    }
    const std::optional<RecordKind> kind = record_kind(options.record);
    // Only CSV is refused here; other kinds go on to the open.
    if (kind == RecordKind::csv) {
        err.error(QStringLiteral("'serve' needs a database record (an .sqlite or .db file, or a postgresql:// URL): "
                                 "the CSV file %1 would be read whole for every question, and its lines carry no "
                                 "ids to page by")
                      .arg(options.record));
        return bad_input;
    }
    // A page over a record file that is not there is a misspelt name, not an
    // empty record to make.
    if (kind == RecordKind::sqlite && !QFileInfo::exists(options.record)) {
        err.error(QStringLiteral("there is no record %1").arg(options.record));
        return bad_input;
    }
    QString error;
    std::optional<AccessToken> token;
    // Without a token file the token stays empty and the server runs with no token.
    if (!options.token_file.isEmpty()) {
        token = AccessToken::read(options.token_file, error);
        if (!token) {
            err.error(error);
            return bad_input;
        }
    }
    const std::optional<ListenAddress> address = parse_listen_address(options.listen, error);
    if (!address) {
        err.error(error);
        return bad_input;
    }

    RecordSettings settings;
    settings.busy_bound_ms = env.timing.record_busy_bound;
    settings.reconnect_interval_ms = env.timing.record_reconnect_interval;
    settings.spool_folder = env.spool_folder;
    std::unique_ptr<Record> record = open_run_record(options.record, settings, env.interrupts, err, error);
    if (!record) {
        err.error(error);
        return bad_input;
    }
    RecordCloser record_closer(record, err, env.timing.record_busy_bound, env.interrupts);
    try {
        // Missing indexes and a RecordError here are only reported, and serving goes on.
        for (const QString& line : record->add_view_indexes())
            err.error(line + QStringLiteral("; the page and the interface answer more slowly without it"));
    } catch (const RecordError& e) {
        err.error(e.text());
    }
    {
        // The server lives in this block, so it is gone before the closer touches the record.
        LineServer server(*record, *address, token);
        if (!server.start(error)) {
            err.error(error);
            // A server that cannot start still has the record closed, and the run ends with bad
            // input.
            return record_closer.end_with(bad_input);
        }
        out.line(QStringLiteral("serving the record %1 at %2 (Ctrl+C stops)").arg(record->shown_name(), server.url()));
        // The warning is given only for an address beyond loopback with no token.
        if (!address->loopback && !token)
            err.error(QStringLiteral("--no-auth: anyone who reaches %1 reads the rows, operators' names and all")
                          .arg(server.url()));
        // Each wait lasts up to a second and returns at once when a signal comes.
        while (env.interrupts->wait(interrupt_look_ms) == 0) {
        }
        // Questions the record holds end within the grace, so the server's
        // threads do too.
        record->hurry(env.timing.record_stop_grace);
        server.stop();
    }
    return record_closer.end_with(static_cast<int>(ExitStatus::success));
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/arming.h"

#include <optional>

#include <QIODevice>

#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "cli/counted.h"
#include "cli/interrupts.h"
#include "cli/output_lines.h"
#include "cli/run_setup.h"

namespace {

constexpr qint64 answer_length = 256;

// One answer, or nothing when the input has ended. A line longer than any
// answer is read to its end, so that its rest is not taken for the next answer.
std::optional<QString> answer_of(QIODevice& in)
{
    QByteArray line = in.readLine(answer_length);
    if (line.isEmpty())
        return std::nullopt;
    QByteArray rest = line;
    while (!rest.endsWith('\n')) {
        rest = in.readLine(answer_length);
        if (rest.isEmpty())
            break;
    }
    return QString::fromUtf8(line).trimmed().toLower();
}

// The answers, until the right one or the last try; whether it came. `whose`:
// "the key file's" or "the job's".
bool digits_typed(const QString& digits, const QString& whose, QIODevice& in, OutputLines& err)
{
    for (int tries_left = arming_tries - 1; tries_left >= 0; --tries_left) {
        err.stream().write(QStringLiteral("Type the first 12 hex digits of the SHA-256 to start: ").toUtf8());
        const std::optional<QString> answer = answer_of(in);
        if (!answer) {
            err.line(QString());
            err.error(QStringLiteral("no answer; nothing was sent"));
            return false;
        }
        if (*answer == digits)
            return true;
        if (tries_left > 0)
            err.error(QStringLiteral("those are not %1 digits; %2")
                          .arg(whose, counted(tries_left, QStringLiteral("try left"), QStringLiteral("tries left"))));
    }
    err.error(QStringLiteral("those are not %1 digits; nothing was sent").arg(whose));
    return false;
}

} // namespace

bool armed(const CliOptions& options, const CliEnvironment& env, const RunSetup& setup, const QList<int>& keys,
           OutputLines& err)
{
    // A job's key input is the job file itself: its path and hash are the job's.
    const QString digits = QString::fromLatin1(setup.keys->sha256_hex.left(12));
    const QString whose = setup.job ? QStringLiteral("the job's") : QStringLiteral("the key file's");
    err.error(QStringLiteral("production mode: every chip put on a programmer is burnt once"));
    err.line((setup.job ? QStringLiteral("  job:       %1") : QStringLiteral("  key file:  %1"))
                 .arg(setup.keys->absolute_path));
    err.line(QStringLiteral("  SHA-256:   %1 (%2)").arg(digits, QString::fromLatin1(setup.keys->sha256_hex)));
    err.line(QStringLiteral("  chip kind: %1, %2")
                 .arg(key_kind_name(setup.kind), counted(keys.size(), QStringLiteral("key"), QStringLiteral("keys"))));
    if (setup.job) {
        const Job& job = setup.job->job;
        err.line(QStringLiteral("  lot:       %1").arg(job.lot.isEmpty() ? QStringLiteral("-") : job.lot));
        err.line(QStringLiteral("  quota:     %1")
                     .arg(job.quota > 0
                              ? counted(job.quota, QStringLiteral("passed chip"), QStringLiteral("passed chips")) +
                                    QStringLiteral(" of this job and lot")
                              : QStringLiteral("none")));
        err.line(QStringLiteral("  label:     %1").arg(job.label.isEmpty() ? QStringLiteral("-") : job.label));
    }
    err.line(QStringLiteral("  ports:     %1").arg(setup.ports.join(QStringLiteral(", "))));
    if (setup.record)
        err.line(QStringLiteral("  record:    %1").arg(setup.record->shown_name()));
    if (options.yes)
        return true;
    if (!env.in || !env.in_is_terminal) {
        err.error(QStringLiteral("nothing was sent: to start without typing %1 digits, give --yes").arg(whose));
        return false;
    }
    // Ctrl+C at the question ends the program, with nothing sent.
    if (env.interrupts)
        env.interrupts->end_at_once();
    const bool typed = digits_typed(digits, whose, *env.in, err);
    if (env.interrupts)
        env.interrupts->take_again();
    return typed;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>
#include <QSet>

#include "production/job_file.h"
#include "production/run_identity.h"

#include "record/query_time.h"
#include "record/summary_groups.h"
#include "serve/listen_address.h"

namespace {

// Pairs the word typed on the command line with its enumerator. parse_command_line looks words up
// in this table, and command_name looks enumerators up in it.
struct CommandName {
    const char* name;
    CliCommand command;
};

// The eleven command words, each unique, so a lookup in either direction finds at most one entry.
// A word missing here is reported as an unknown command, and an enumerator missing here gets an
// empty name.
constexpr CommandName command_names[] = {
    {"ports", CliCommand::ports},     {"check", CliCommand::check},   {"identify", CliCommand::identify},
    {"version", CliCommand::version}, {"load", CliCommand::load},     {"burn", CliCommand::burn},
    {"prin", CliCommand::prin},       {"update", CliCommand::update}, {"record", CliCommand::record},
    {"serve", CliCommand::serve},     {"job", CliCommand::job},
};

// Every rejection goes through here, so a usage error carries no options. Its text is what the
// caller shows, followed by usage_hint.
ParsedCommandLine usage_error(const QString& error)
{
    ParsedCommandLine parsed;
    parsed.action = ParsedCommandLine::Action::usage_error;
    parsed.error = error;
    return parsed;
}

// The options a command accepts besides --json; any other option given is a
// mistake worth stopping for on a production line (a --port on `check` would
// suggest a programmer was looked at).
QSet<QString> accepted_options(CliCommand command)
{
    // The options of every command that talks to a programmer: port, trace, record with its
    // station and operator, and verbose. Each such command adds its own options to this set.
    const QSet<QString> device{QStringLiteral("port"),    QStringLiteral("trace"),    QStringLiteral("record"),
                               QStringLiteral("station"), QStringLiteral("operator"), QStringLiteral("verbose")};
    // ports takes no option here, yet still accepts --json, because --json is allowed separately
    // through takes_json rather than through these sets.
    switch (command) {
    case CliCommand::ports:
        return {};
    case CliCommand::check:
        return {QStringLiteral("kind")};
    case CliCommand::update:
        return device + QSet<QString>{QStringLiteral("firmware"), QStringLiteral("avrdude-conf")};
    case CliCommand::load:
        return device + QSet<QString>{QStringLiteral("kind")};
    case CliCommand::burn:
        return device + QSet<QString>{QStringLiteral("kind"),      QStringLiteral("auto"),
                                      QStringLiteral("yes"),       QStringLiteral("quiet"),
                                      QStringLiteral("no-record"), QStringLiteral("stop-after-failures"),
                                      QStringLiteral("job")};
    case CliCommand::identify:
    case CliCommand::version:
    case CliCommand::prin:
        return device;
    // This is the union of what summary and export take, including both --csv and --by.
    // record_query_options narrows it once the query word is known, so that export rejects --by
    // and summary rejects --csv.
    case CliCommand::record:
        return {QStringLiteral("record"), QStringLiteral("since"), QStringLiteral("until"), QStringLiteral("station"),
                QStringLiteral("csv"),    QStringLiteral("lot"),   QStringLiteral("job"),   QStringLiteral("by")};
    case CliCommand::serve:
        return {QStringLiteral("record"), QStringLiteral("listen"), QStringLiteral("token-file"),
                QStringLiteral("no-auth")};
    // All of job create's options. job_options narrows them to none for show, leaving only --json,
    // which takes_json allows.
    case CliCommand::job:
        return {QStringLiteral("kind"), QStringLiteral("lot"), QStringLiteral("quota"), QStringLiteral("label"),
                QStringLiteral("output")};
    }
    // Reached only for a value outside the listed enumerators. Such a command accepts no option.
    return {};
}

// What each of job's sub-commands takes: create the key file's kind and the
// job's fields, show only --json; any other word, what either takes.
QSet<QString> job_options(const QString& action)
{
    // Any word other than show gets create's set, so `job frob --kind kirn` passes the option
    // check. job_usage then rejects it as "'job' takes create or show, not 'frob'", a closer
    // reason than a complaint about --kind.
    return action == QLatin1String("show") ? QSet<QString>() : accepted_options(CliCommand::job);
}

// Every command but serve prints results, as text or as JSON; serve prints
// only where it listens.
bool takes_json(CliCommand command)
{
    // --json is checked apart from the accepted sets. Every command but serve passes it, and
    // `serve --json` is rejected as "option --json does not apply to 'serve'".
    return command != CliCommand::serve;
}

// What each question to the record takes: the summary a table or JSON, the
// export CSV alone.
QSet<QString> record_query_options(RecordQuery query)
{
    // The filters both queries share. `record export --json` gets past the first option check,
    // because takes_json is true for record, and is rejected only when these narrower sets are
    // applied.
    QSet<QString> takes{QStringLiteral("record"),  QStringLiteral("since"), QStringLiteral("until"),
                        QStringLiteral("station"), QStringLiteral("lot"),   QStringLiteral("job")};
    if (query == RecordQuery::export_rows)
        takes << QStringLiteral("csv");
    else
        takes << QStringLiteral("json") << QStringLiteral("by");
    return takes;
}

// Counts the operands after the command word. job's two are the sub-command and its file. burn's
// one is replaced by zero in parse_command_line when --job is given.
int operand_count(CliCommand command)
{
    switch (command) {
    case CliCommand::check:
    case CliCommand::load:
    case CliCommand::burn:
    case CliCommand::prin:
    case CliCommand::record:
        return 1;
    case CliCommand::job:
        return 2;
    case CliCommand::ports:
    case CliCommand::identify:
    case CliCommand::version:
    case CliCommand::update:
    case CliCommand::serve:
        return 0;
    }
    return 0;
}

// Names the missing operand in "needs exactly one" messages. job never reaches it, because
// job_usage checks job's operand count itself.
QString operand_name(CliCommand command)
{
    switch (command) {
    case CliCommand::prin:
        return QStringLiteral("soft|hard");
    case CliCommand::record:
        return QStringLiteral("summary|export");
    default:
        return QStringLiteral("FILE");
    }
}

// A job holds its keys and their kind: burn takes neither beside it, and
// only the production mode runs one. job's sub-command and its operand.
// Said before the operands are counted, as a closer reason.
QString job_usage(CliCommand command, const QCommandLineParser& parser, const QStringList& operands)
{
    // A burn on a job is checked for --kind first, then for a key file operand, then for --auto. A
    // call that breaks several of these rules therefore hears only the first.
    if (command == CliCommand::burn && parser.isSet(QStringLiteral("job"))) {
        if (parser.isSet(QStringLiteral("kind")))
            return QStringLiteral("--kind comes from the job: give --job, or --kind and a key file, not both");
        if (!operands.isEmpty())
            return QStringLiteral("the keys come from the job: give --job, or --kind and a key file, not both "
                                  "(got '%1')")
                .arg(operands.join(' '));
        if (!parser.isSet(QStringLiteral("auto")))
            return QStringLiteral("--job is run by the production mode alone: 'burn --auto --job FILE'");
    }
    // Every command other than burn and job passes. For a burn without --job nothing here applies
    // either.
    if (command != CliCommand::job)
        return {};
    // value(0) gives an empty string when no operand follows job, which gives the "needs create or
    // show" message rather than one naming a word.
    const QString action = operands.value(0);
    if (action != QLatin1String("create") && action != QLatin1String("show"))
        return operands.isEmpty() ? QStringLiteral("'job' needs create or show")
                                  : QStringLiteral("'job' takes create or show, not '%1'").arg(action);
    // job create writes a file and prints no result, so --json is refused here, before the
    // operands are counted.
    if (action == QLatin1String("create") && parser.isSet(QStringLiteral("json")))
        return QStringLiteral("option --json does not apply to 'job create'");
    // Both sub-commands need the word plus one file. For example, `job show` alone or `job show a
    // b` both get "'job show' needs exactly one job file".
    if (operands.size() != 2)
        return QStringLiteral("'job %1' needs exactly one %2")
            .arg(action, action == QLatin1String("create") ? QStringLiteral("key file") : QStringLiteral("job file"));
    return {};
}

// What job create writes beside the keys: a lot and a label of plain text,
// as the record's names are, and a quota of 1 to job_quota_max chips.
QString take_job_fields(const QCommandLineParser& parser, CliOptions& o)
{
    // value() returns an empty string for an option not given, so isSet is what tells "--lot ''"
    // apart from no --lot at all.
    o.job_lot = parser.value(QStringLiteral("lot"));
    o.job_label = parser.value(QStringLiteral("label"));
    // Applies the same two checks to lot and label, naming the option in each message.
    for (const auto& [option, value] : {std::pair<QString, QString>{QStringLiteral("lot"), o.job_lot},
                                        std::pair<QString, QString>{QStringLiteral("label"), o.job_label}}) {
        if (parser.isSet(option) && value.isEmpty())
            return QStringLiteral("--%1 needs a text").arg(option);
        // A negative index means no control character was found. The message gives a 1-based
        // position and a four-digit upper-case hex code: a tab at index 2 reads "U+0009 at
        // character 3".
        const int at = control_character_in_name(value);
        if (at >= 0)
            return QStringLiteral("--%1 holds a control character (U+%2 at character %3); a %1 is plain text, with "
                                  "no newline, tab or escape")
                .arg(option, QString::number(value.at(at).unicode(), 16).toUpper().rightJustified(4, '0'),
                     QString::number(at + 1));
    }
    // With no --quota, job_quota keeps whatever value CliOptions gives it, and the job is written
    // without one set here.
    if (!parser.isSet(QStringLiteral("quota")))
        return {};
    const QString text = parser.value(QStringLiteral("quota"));
    // Only ASCII digits pass, so "+5", "-1", " 5" and the empty string are rejected before
    // toLongLong is called. toLongLong clears `digits` again on overflow, so a 30-digit count is
    // rejected too.
    bool digits = !text.isEmpty();
    for (const QChar c : text)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // Leading zeros are accepted: "0500" becomes 500.
    const qlonglong quota = digits ? text.toLongLong(&digits) : 0;
    // Zero and anything above job_quota_max fall to the same message, which quotes the text
    // exactly as it was given.
    if (!digits || quota < 1 || quota > job_quota_max)
        return QStringLiteral("--quota takes a whole number of chips from 1 to %1, not '%2'")
            .arg(QString::number(job_quota_max), text);
    o.job_quota = static_cast<int>(quota);
    return {};
}

// A record's rows of one lot and one job, and the summary's groups. A job is
// named by its SHA-256 or by its file, hashed when the record is asked.
QString take_row_filters(const QCommandLineParser& parser, CliOptions& o)
{
    // A lot given here is checked like a job's lot, so that the filter can match what job create
    // could have written.
    if (parser.isSet(QStringLiteral("lot"))) {
        o.rows_lot = parser.value(QStringLiteral("lot"));
        if (o.rows_lot.isEmpty())
            return QStringLiteral("--lot needs a lot");
        const int at = control_character_in_name(o.rows_lot);
        if (at >= 0)
            return QStringLiteral("--lot holds a control character (U+%1 at character %2); a lot is plain text, "
                                  "with no newline, tab or escape")
                .arg(QString::number(o.rows_lot.at(at).unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')),
                     QString::number(at + 1));
    }
    if (parser.isSet(QStringLiteral("job"))) {
        // Exactly 64 hex digits are taken as a job's SHA-256 and lower-cased, so upper-case input
        // matches too. Any other text is kept as a job file path, hashed later.
        static const QRegularExpression sha256(QStringLiteral("^[0-9A-Fa-f]{64}$"));
        const QString job = parser.value(QStringLiteral("job"));
        if (job.isEmpty())
            return QStringLiteral("--job needs a job file or its SHA-256");
        if (sha256.match(job).hasMatch())
            o.rows_job_sha256 = job.toLower();
        else
            o.rows_job_file = job;
    }
    if (parser.isSet(QStringLiteral("by"))) {
        // An unknown grouping lists every accepted name, with the last one joined by "or": "a, b
        // or c".
        const std::optional<SummaryGrouping> by = summary_grouping_from_name(parser.value(QStringLiteral("by")));
        if (!by) {
            QStringList names = summary_grouping_names();
            const QString last = names.takeLast();
            return QStringLiteral("--by takes %1 or %2, not '%3'")
                .arg(names.join(QStringLiteral(", ")), last, parser.value(QStringLiteral("by")));
        }
        o.summary_by = *by;
    }
    return {};
}

} // namespace

// A linear search of the table. An enumerator without an entry gives an empty string.
QString command_name(CliCommand command)
{
    for (const CommandName& entry : command_names)
        if (entry.command == command)
            return QString::fromLatin1(entry.name);
    return {};
}

// Any kind other than KeyKind::kirn is named olva.
QString kind_word(KeyKind kind)
{
    return kind == KeyKind::kirn ? QStringLiteral("kirn") : QStringLiteral("olva");
}

// Checks run in a fixed order: Qt's parse, help, version, the command word, options against the
// command, job usage, operand count, then the options shared by all commands, then each command's
// own. The first failure is the only error returned.
ParsedCommandLine parse_command_line(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Options after the command word and its operands are still parsed as options, so `burn --kind
    // kirn keys.txt` and `-P port burn ...` both work.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // One option under two names. optionNames() reports whichever name was typed, which is why the
    // accepted-option check maps P, v and o to their long names.
    const QCommandLineOption port(QStringList{QStringLiteral("P"), QStringLiteral("port")}, QString(),
                                  QStringLiteral("port"));
    const QCommandLineOption kind(QStringLiteral("kind"), QString(), QStringLiteral("kind"));
    const QCommandLineOption firmware(QStringLiteral("firmware"), QString(), QStringLiteral("file"));
    const QCommandLineOption avrdude_conf(QStringLiteral("avrdude-conf"), QString(), QStringLiteral("file"));
    const QCommandLineOption trace(QStringLiteral("trace"), QString(), QStringLiteral("file"));
    const QCommandLineOption record(QStringLiteral("record"), QString(), QStringLiteral("target"));
    const QCommandLineOption station(QStringLiteral("station"), QString(), QStringLiteral("name"));
    const QCommandLineOption operator_name(QStringLiteral("operator"), QString(), QStringLiteral("name"));
    const QCommandLineOption since(QStringLiteral("since"), QString(), QStringLiteral("date"));
    const QCommandLineOption until(QStringLiteral("until"), QString(), QStringLiteral("date"));
    const QCommandLineOption listen(QStringLiteral("listen"), QString(), QStringLiteral("address:port"));
    const QCommandLineOption token_file(QStringLiteral("token-file"), QString(), QStringLiteral("file"));
    const QCommandLineOption no_auth(QStringLiteral("no-auth"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption csv(QStringLiteral("csv"));
    const QCommandLineOption automatic(QStringLiteral("auto"));
    const QCommandLineOption yes(QStringLiteral("yes"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    const QCommandLineOption no_record(QStringLiteral("no-record"));
    const QCommandLineOption stop_after_failures(QStringLiteral("stop-after-failures"), QString(), QStringLiteral("n"));
    const QCommandLineOption verbose(QStringList{QStringLiteral("v"), QStringLiteral("verbose")});
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption job(QStringLiteral("job"), QString(), QStringLiteral("file"));
    const QCommandLineOption lot(QStringLiteral("lot"), QString(), QStringLiteral("lot"));
    const QCommandLineOption quota(QStringLiteral("quota"), QString(), QStringLiteral("n"));
    const QCommandLineOption label(QStringLiteral("label"), QString(), QStringLiteral("text"));
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")}, QString(),
                                    QStringLiteral("file"));
    // Every option any command takes must be registered here. An unregistered option fails parse()
    // with Qt's own error text rather than a per-command message.
    parser.addOptions({port,
                       kind,
                       firmware,
                       avrdude_conf,
                       trace,
                       record,
                       station,
                       operator_name,
                       since,
                       until,
                       listen,
                       token_file,
                       no_auth,
                       json,
                       csv,
                       automatic,
                       yes,
                       quiet,
                       verbose,
                       help,
                       version,
                       no_record,
                       stop_after_failures});
    parser.addOptions({job, lot, quota, label, output});
    parser.addOption(QCommandLineOption(QStringLiteral("by"), QString(), QStringLiteral("grouping")));
    // Qt's error text covers unknown options and options missing their value, before any command
    // is known.
    if (!parser.parse(arguments))
        return usage_error(parser.errorText());

    ParsedCommandLine parsed;
    // --help wins over --version, and both win over everything else, including an unknown command
    // or a missing one.
    if (parser.isSet(help)) {
        parsed.action = ParsedCommandLine::Action::help;
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.action = ParsedCommandLine::Action::version;
        return parsed;
    }

    // The command word is the first positional argument. What remains after takeFirst are its
    // operands.
    QStringList operands = parser.positionalArguments();
    if (operands.isEmpty())
        return usage_error(QStringLiteral("no command given"));
    const QString name = operands.takeFirst();
    bool known = false;
    CliOptions& o = parsed.options;
    // The loop does not stop at a match, but the table's words are unique, so at most one entry
    // sets the command.
    for (const CommandName& entry : command_names) {
        if (name == QLatin1String(entry.name)) {
            o.command = entry.command;
            known = true;
        }
    }
    if (!known)
        return usage_error(QStringLiteral("unknown command '%1'").arg(name));

    // For job, the accepted set depends on the sub-command word, which has not been checked yet.
    const QSet<QString> accepted =
        o.command == CliCommand::job ? job_options(operands.value(0)) : accepted_options(o.command);
    // Each option name is checked as typed. For example, `-P x check` maps P to port and is
    // rejected as "option --port does not apply to 'check'".
    for (const QString& given : parser.optionNames()) {
        const QString full = given == QLatin1String("P")   ? QStringLiteral("port")
                             : given == QLatin1String("v") ? QStringLiteral("verbose")
                             : given == QLatin1String("o") ? QStringLiteral("output")
                                                           : given;
        // --json passes for every command except serve, without being listed in the sets. Every
        // other option must be in the command's accepted set.
        if ((full != QLatin1String("json") || !takes_json(o.command)) && !accepted.contains(full))
            return usage_error(QStringLiteral("option --%1 does not apply to '%2'").arg(full, name));
    }
    // Job's rules come before the operand count, so `burn --job j.json keys.txt` reports that the
    // keys come from the job, not an operand count.
    const QString job_error = job_usage(o.command, parser, operands);
    if (!job_error.isEmpty())
        return usage_error(job_error);
    // With --job, burn takes no operand, because its keys come from the job file.
    const int operands_taken = o.command == CliCommand::burn && parser.isSet(job) ? 0 : operand_count(o.command);
    if (operands.size() != operands_taken) {
        // A command that takes no operand lists what it got. Every other command names the one
        // operand it needs.
        if (operand_count(o.command) == 0)
            return usage_error(QStringLiteral("'%1' takes no operand (got '%2')").arg(name, operands.join(' ')));
        return usage_error(QStringLiteral("'%1' needs exactly one %2").arg(name, operand_name(o.command)));
    }

    // The options every command may carry are read here. Those not given read as empty or false,
    // and only those given empty are rejected below.
    o.json = parser.isSet(json);
    o.verbose = parser.isSet(verbose);
    o.trace = parser.value(trace);
    o.record = parser.value(record);
    o.station = parser.value(station);
    o.operator_name = parser.value(operator_name);
    if (parser.isSet(trace) && o.trace.isEmpty())
        return usage_error(QStringLiteral("--trace needs a file name or '-'"));
    if (parser.isSet(record) && o.record.isEmpty())
        return usage_error(QStringLiteral("--record needs a file name or a postgresql:// URL"));
    if (parser.isSet(station) && o.station.isEmpty())
        return usage_error(QStringLiteral("--station needs a name"));
    if (parser.isSet(operator_name) && o.operator_name.isEmpty())
        return usage_error(QStringLiteral("--operator needs a name"));
    // A station or operator holding a control character is rejected. The message gives the
    // character's hex code and its 1-based position, as for lot and label.
    for (const auto& [option, value] : {std::pair<QString, QString>{QStringLiteral("station"), o.station},
                                        std::pair<QString, QString>{QStringLiteral("operator"), o.operator_name}}) {
        const int at = control_character_in_name(value);
        if (at < 0)
            continue;
        const QString code = QString::number(value.at(at).unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        return usage_error(QStringLiteral("--%1 holds a control character (U+%2 at character %3); a name is plain "
                                          "text, with no newline, tab or escape")
                               .arg(option, code, QString::number(at + 1)));
    }
    // --station and --operator name record rows, so they need --record. The record command is
    // exempt, because there --station filters rows and --operator is already refused by its
    // accepted set.
    if (o.command != CliCommand::record && (parser.isSet(station) || parser.isSet(operator_name)) && o.record.isEmpty())
        return usage_error(QStringLiteral("--station and --operator name the rows of a --record"));
    // Ports keep the order given. An empty name or a repeated one stops the parse: `-P a -P a`
    // gives "port a given twice".
    o.ports = parser.values(port);
    QSet<QString> seen;
    for (const QString& p : o.ports) {
        if (p.isEmpty())
            return usage_error(QStringLiteral("--port needs a port name"));
        if (seen.contains(p))
            return usage_error(QStringLiteral("port %1 given twice").arg(p));
        seen.insert(p);
    }
    // The only two kind words are kirn and olva, compared case-sensitively. Commands that do not
    // take --kind were already rejected by the option check.
    if (parser.isSet(kind)) {
        const QString k = parser.value(kind);
        if (k == QLatin1String("kirn"))
            o.kind = KeyKind::kirn;
        else if (k == QLatin1String("olva"))
            o.kind = KeyKind::olva;
        else
            return usage_error(QStringLiteral("unknown chip kind '%1' (kirn or olva)").arg(k));
    }

    // Every command's own rules follow. Each case may still reject, and each break leads to a run.
    switch (o.command) {
    case CliCommand::check:
        if (!o.kind)
            return usage_error(QStringLiteral("'check' needs --kind kirn or --kind olva"));
        // first() always has an element here, because the operand count was checked to be one.
        o.key_file = operands.first();
        break;
    case CliCommand::load:
        if (!o.kind)
            return usage_error(
                QStringLiteral("'load' needs --kind olva: a key file does not say which chip it is for"));
        if (o.kind == KeyKind::kirn)
            return usage_error(QStringLiteral("'load' loads an OLVA chip's RAM; --kind kirn does not apply"));
        o.key_file = operands.first();
        break;
    case CliCommand::burn:
        // value(0) gives an empty key file on a burn with --job, which has no operand.
        o.key_file = operands.value(0);
        o.job_file = parser.value(job);
        if (parser.isSet(job) && o.job_file.isEmpty())
            return usage_error(QStringLiteral("--job needs a job file"));
        o.automatic = parser.isSet(automatic);
        o.yes = parser.isSet(yes);
        o.quiet = parser.isSet(quiet);
        // A job names its own kind, so only a burn with neither --kind nor --job is refused. The
        // message names 'burn --auto' or 'burn' as given.
        if (!o.kind && o.job_file.isEmpty())
            return usage_error(QStringLiteral("'%1' needs --kind kirn or --kind olva: a key file does not say which "
                                              "chip it is for")
                                   .arg(o.automatic ? QStringLiteral("burn --auto") : QStringLiteral("burn")));
        // These four options mean something only in the production mode. Any of them without
        // --auto is a usage error naming all four.
        if (!o.automatic && (o.yes || o.quiet || parser.isSet(no_record) || parser.isSet(stop_after_failures)))
            return usage_error(QStringLiteral("--yes, --quiet, --no-record and --stop-after-failures belong to the "
                                              "production mode, 'burn --auto'"));
        if (o.automatic) {
            // no_record is read only under --auto. Outside it, no_record was just refused above.
            o.no_record = parser.isSet(no_record);
            // A line's every chip is accounted for, or the operator said plainly that it need not be.
            if (o.record.isEmpty() && !o.no_record)
                return usage_error(QStringLiteral("the production mode keeps a record of every chip: give --record "
                                                  "TARGET, or --no-record to run without one"));
            if (!o.record.isEmpty() && o.no_record)
                return usage_error(QStringLiteral("--record and --no-record contradict each other"));
            // The count must be a whole number from 0 to 1000. toInt rejects text that is not a
            // number, and an absent option leaves stop_after_failures at its default.
            if (parser.isSet(stop_after_failures)) {
                bool number = false;
                const int n = parser.value(stop_after_failures).toInt(&number);
                if (!number || n < 0 || n > 1000)
                    return usage_error(QStringLiteral("--stop-after-failures takes a count from 0 (never) to 1000, "
                                                      "not '%1'")
                                           .arg(parser.value(stop_after_failures)));
                o.stop_after_failures = n;
            }
        }
        break;
    case CliCommand::prin:
        // The operand is matched exactly: "SOFT" or "Hard" are refused.
        if (operands.first() == QLatin1String("soft"))
            o.prin_level = PrinLevel::soft_3_5V;
        else if (operands.first() == QLatin1String("hard"))
            o.prin_level = PrinLevel::hard_0V;
        else
            return usage_error(QStringLiteral("'prin' takes soft or hard, not '%1'").arg(operands.first()));
        break;
    case CliCommand::update:
        // update needs --firmware. --avrdude-conf is optional, but it is rejected when given
        // empty.
        o.firmware = parser.value(firmware);
        o.avrdude_conf = parser.value(avrdude_conf);
        if (o.firmware.isEmpty())
            return usage_error(QStringLiteral("'update' needs --firmware FILE"));
        if (parser.isSet(avrdude_conf) && o.avrdude_conf.isEmpty())
            return usage_error(QStringLiteral("--avrdude-conf needs a file name"));
        break;
    case CliCommand::record:
        // The query word decides which options the second check below allows.
        if (operands.first() == QLatin1String("summary"))
            o.record_query = RecordQuery::summary;
        else if (operands.first() == QLatin1String("export"))
            o.record_query = RecordQuery::export_rows;
        else
            return usage_error(QStringLiteral("'record' takes summary or export, not '%1'").arg(operands.first()));
        // Asking a record needs the record. --record appears here as the query's target rather
        // than as a place rows are written.
        if (o.record.isEmpty())
            return usage_error(QStringLiteral("'record %1' needs --record FILE|URL").arg(operands.first()));
        // The second, narrower option check. Names are compared as typed, and record's accepted
        // set holds none of the short-named options, so no mapping is needed.
        for (const QString& given : parser.optionNames()) {
            if (!record_query_options(o.record_query).contains(given))
                return usage_error(
                    QStringLiteral("option --%1 does not apply to 'record %2'").arg(given, operands.first()));
        }
        // CSV is what the export writes: --csv may still be given.
        o.csv = o.record_query == RecordQuery::export_rows;
        // --since and --until pass different flags to query_time. An unreadable time gives an
        // invalid date-time, which is what is tested here.
        if (parser.isSet(since)) {
            o.since_utc = query_time(parser.value(since), false);
            if (!o.since_utc.isValid())
                return usage_error(
                    QStringLiteral("--since takes a date or a date and time (2026-12-15, 2026-12-15T08:00)"));
        }
        if (parser.isSet(until)) {
            o.until_utc = query_time(parser.value(until), true);
            if (!o.until_utc.isValid())
                return usage_error(
                    QStringLiteral("--until takes a date or a date and time (2026-12-15, 2026-12-15T18:00)"));
        }
        // Equal or reversed times leave no row between them, so such a range is refused.
        if (o.since_utc.isValid() && o.until_utc.isValid() && o.since_utc >= o.until_utc)
            return usage_error(QStringLiteral("--since must come before --until: no row lies between them"));
        {
            // Lot, job and grouping filters are checked last. Their error, if any, is the one
            // returned.
            const QString error = take_row_filters(parser, o);
            if (!error.isEmpty())
                return usage_error(error);
        }
        break;
    case CliCommand::serve:
        // serve reads a record and needs one. Its listen address, token file and no-auth flag are
        // read next.
        if (o.record.isEmpty())
            return usage_error(QStringLiteral("'serve' needs --record FILE|URL"));
        // o.listen is overwritten only when --listen is given. Otherwise parse_listen_address
        // receives whatever value CliOptions starts with.
        if (parser.isSet(listen))
            o.listen = parser.value(listen);
        o.token_file = parser.value(token_file);
        o.no_auth = parser.isSet(no_auth);
        if (parser.isSet(token_file) && o.token_file.isEmpty())
            return usage_error(QStringLiteral("--token-file needs a file name"));
        if (o.no_auth && !o.token_file.isEmpty())
            return usage_error(QStringLiteral("--no-auth and --token-file contradict each other"));
        {
            QString error;
            // A listen address that cannot be parsed returns parse_listen_address's own error
            // text.
            const std::optional<ListenAddress> address = parse_listen_address(o.listen, error);
            if (!address)
                return usage_error(error);
            // The rows name operators: off this machine, only with a token.
            if (!address->loopback && o.token_file.isEmpty() && !o.no_auth)
                return usage_error(QStringLiteral("--listen %1 is reachable from other machines: give --token-file "
                                                  "FILE, or --no-auth to let anyone who reaches it read the rows")
                                       .arg(o.listen));
        }
        break;
    case CliCommand::job:
        // at(1) is always there, because job_usage required exactly two operands for show and
        // create alike.
        if (operands.first() == QLatin1String("show")) {
            o.job_action = JobAction::show;
            o.job_file = operands.at(1);
            break;
        }
        o.job_action = JobAction::create;
        // For create, the second operand is the key file the job is made from, and --kind must say
        // its chip kind.
        o.key_file = operands.at(1);
        if (!o.kind)
            return usage_error(QStringLiteral("'job create' needs --kind kirn or --kind olva: a key file does not say "
                                              "which chip it is for"));
        // The job file to write comes only from -o or --output. Without one, job create is
        // refused.
        o.job_output = parser.value(output);
        if (o.job_output.isEmpty())
            return usage_error(QStringLiteral("'job create' needs -o FILE, the job file to write"));
        {
            // Lot, label and quota are checked last. Their error, if any, is the one returned.
            const QString error = take_job_fields(parser, o);
            if (!error.isEmpty())
                return usage_error(error);
        }
        break;
    case CliCommand::ports:
    case CliCommand::identify:
    case CliCommand::version:
        break;
    }
    // Reached only when every check above has passed. The options are then complete for the
    // command to run.
    parsed.action = ParsedCommandLine::Action::run;
    return parsed;
}

// The line shown after a usage error, pointing to --help.
QString usage_hint()
{
    return QStringLiteral("Try 'vostrel-cli --help' for more information.");
}

// The --help text. It lists the commands, the options each command accepts and the exit statuses,
// so it must be changed together with the option sets and checks above.
QString usage_text()
{
    return QStringLiteral(
        "Usage: vostrel-cli [options] <command> [operand]\n"
        "\n"
        "Programs OLVA and KIRN chips through Vostrel programmers, for scripts and\n"
        "production lines. With several --port options a command runs on every\n"
        "programmer at once, each on a connection and a thread of its own, and ends with\n"
        "a summary table.\n"
        "\n"
        "Commands:\n"
        "  ports                        list every candidate serial port and whether it\n"
        "                               can be used, or why not\n"
        "  check --kind kirn|olva FILE  run the key check of a chip kind on a key file\n"
        "                               (no programmer needed); a file with no key fails\n"
        "  identify                     check the programmer's version, then name the chip\n"
        "                               on it (OLVA, KIRN or none) and show its report\n"
        "  version                      show the programmer's version report\n"
        "  load --kind olva FILE        load an OLVA chip's RAM from a key file\n"
        "  burn --kind kirn|olva FILE   burn the chip on the programmer from a key file\n"
        "                               (KIRN keys or OLVA switches) and follow the burn\n"
        "                               to its completion\n"
        "  burn --auto --kind K FILE    production mode: burn every chip put on the\n"
        "                               programmers once, until Ctrl+C\n"
        "  job create --kind K FILE -o JOB\n"
        "                               write a new job file JOB: the keys of a key file\n"
        "                               that passes the check of --kind, with --lot,\n"
        "                               --quota and --label\n"
        "  job show JOB                 a job's SHA-256 (what arming asks for), chip kind,\n"
        "                               keys, lot, quota and label\n"
        "  burn --auto --job JOB        production mode on a job: its chip kind and keys,\n"
        "                               its lot and label on every row, and no more\n"
        "                               passed chips than its quota (the line ends once\n"
        "                               they reach it)\n"
        "  prin soft|hard               set an OLVA chip's PRIN pin to 3.5 V (soft) or\n"
        "                               0 V (hard)\n"
        "  update --firmware FILE       rewrite the programmer's firmware with avrdude\n"
        "  record summary|export        what a --record holds: passed, failed, interrupted\n"
        "                               and yield per station, programmer and chip kind\n"
        "                               (or --by another grouping); or its rows as CSV\n"
        "                               (export)\n"
        "  serve --record TARGET        a live page of the line and a JSON interface\n"
        "                               over a database record, read-only, at --listen,\n"
        "                               until Ctrl+C or SIGTERM\n"
        "\n"
        "Options:\n"
        "  -P, --port <port>            programmer port; repeat it for several programmers.\n"
        "                               Default: the only usable port of the port scan\n"
        "  --kind <kirn|olva>           the chip kind a key file is for, needed by 'check',\n"
        "                               'load', 'burn' and 'job create': 'check' runs its\n"
        "                               check; 'burn' and 'load' refuse a chip of the\n"
        "                               other kind with nothing sent. A job names its own\n"
        "  --firmware <file>            firmware image for 'update' (any format avrdude\n"
        "                               detects, Intel HEX for instance)\n"
        "  --avrdude-conf <file>        avrdude configuration for 'update'\n"
        "                               (default: avrdude's own)\n"
        "  --trace <file>|-             append every byte written and read, with its\n"
        "                               time, port and meaning ('-': standard error)\n"
        "  --json                       one JSON object per port (per candidate for\n"
        "                               'ports', per event for 'burn --auto', per group\n"
        "                               for 'record summary'; not 'record export') on\n"
        "                               standard output instead of text\n"
        "  --record <target>            the production record: a .csv file, an .sqlite or\n"
        "                               .db file, or a postgresql:// URL (the password from\n"
        "                               ~/.pgpass or PGPASSWORD, never needed here); a row\n"
        "                               per port and run, or per chip. The run stops before\n"
        "                               any byte is sent when it cannot be opened\n"
        "  --station <name>             the station the record's rows name (default: the\n"
        "                               host name); 'record summary' and 'export': only\n"
        "                               that station's rows\n"
        "  --operator <name>            the operator the record's rows name (default: the\n"
        "                               login name)\n"
        "  --since <date>               'record summary' and 'export': only rows from\n"
        "                               then on (2026-12-15 or 2026-12-15T08:00, local\n"
        "                               time; a date is that day's midnight)\n"
        "  --until <date>               'record summary' and 'export': only rows before\n"
        "                               then (local time); a date means to the end of\n"
        "                               that day, that is before the next midnight\n"
        "  --listen <address:port>      'serve': where the page and the interface listen\n"
        "                               (default 127.0.0.1:8080, this machine alone); any\n"
        "                               other address needs --token-file or --no-auth\n"
        "  --token-file <file>          'serve': the token /api/ asks for (Authorization:\n"
        "                               Bearer TOKEN; the page asks for it once), the\n"
        "                               first line of a file only its owner can read\n"
        "  --no-auth                    'serve': no token, even off this machine: anyone\n"
        "                               who reaches the address reads the rows\n"
        "  --by <grouping>              'record summary': per station, programmer (wherever\n"
        "                               it stood), lot, job, operator or day (local time),\n"
        "                               each split by chip kind and command; default: per\n"
        "                               station and programmer\n"
        "  --csv                        'record export': write CSV, which it always does\n"
        "  --auto                       'burn': the production mode\n"
        "  --yes                        'burn --auto': start without typing the key file's\n"
        "                               or the job's SHA-256 digits (for scripts)\n"
        "  --quiet                      'burn --auto': no bell on a failure\n"
        "  --no-record                  'burn --auto': run without a record (it needs\n"
        "                               --record otherwise)\n"
        "  --stop-after-failures <n>    'burn --auto': a programmer whose last n chips\n"
        "                               failed in a row takes no chip until Enter is\n"
        "                               pressed (default 3; 0: never)\n"
        "  --job <file>                 'burn --auto': the job to run (see 'job create'),\n"
        "                               in place of --kind and a key file; 'record\n"
        "                               summary' and 'export': only that job's rows (a\n"
        "                               job file, or its SHA-256 as 'job show' prints it)\n"
        "  --lot <lot>                  'job create': the lot or work order the job's\n"
        "                               chips are for, named on each of their rows;\n"
        "                               'record summary' and 'export': only that lot's rows\n"
        "  --quota <n>                  'job create': the passed chips of the job and its\n"
        "                               lot at which the line stops, counted in a database\n"
        "                               record across every station that shares it\n"
        "  --label <text>               'job create': a label, named on each row\n"
        "  -o, --output <file>          'job create': the job file to write, never over\n"
        "                               an existing one\n"
        "  -v, --verbose                show the exchanges' diagnostic lines (the window's,\n"
        "                               in Russian) on standard error\n"
        "  -h, --help                   show this help and exit\n"
        "  --version                    show the program's version and exit\n"
        "\n"
        "Exit status:\n"
        "  0  every port succeeded ('ports': a usable port exists; 'check': the file passed;\n"
        "     'burn --auto': every chip burnt passed; 'serve': stopped by Ctrl+C or SIGTERM)\n"
        "  1  a programmer failed or refused: no reply in time, connection lost, version\n"
        "     report incomplete or incompatible, no chip or the wrong chip kind, burn not\n"
        "     completed, avrdude failed ('burn --auto': a chip failed)\n"
        "  2  bad input: usage error, several usable ports and no --port, key file or\n"
        "     job unreadable or rejected, firmware or configuration unreadable, record,\n"
        "     trace or standard output not writable ('serve': a record, a token file or\n"
        "     an address it cannot use)\n"
        "  3  no usable port: none found, or a --port that cannot be opened\n"
        "  130, 143  interrupted by Ctrl+C (SIGINT) or SIGTERM before a port's run ended\n"
        "  When ports end differently, an interruption outranks 2, 2 outranks 3 and 3\n"
        "  outranks 1.\n"
        "\n"
        "Ctrl+C and SIGTERM: before a burn's first byte, the run ends at once with\n"
        "nothing sent. A burn under way is followed to its end and recorded, and the\n"
        "run ends as usual; a second Ctrl+C stops at once, and the record says that the\n"
        "burn was interrupted. In the production mode Ctrl+C is how the line stops.\n"
        "\n"
        "Progress goes to standard error (a bar on a terminal, lines otherwise), results\n"
        "to standard output, errors to standard error.\n"
        "\n"
        "Examples:\n"
        "  vostrel-cli ports\n"
        "  vostrel-cli check --kind kirn keys.txt\n"
        "  vostrel-cli -P /dev/ttyUSB0 identify\n"
        "  vostrel-cli -P /dev/ttyUSB0 -P /dev/ttyUSB1 --record burns.csv burn --kind kirn keys.txt\n"
        "  vostrel-cli -P /dev/ttyUSB0 -P /dev/ttyUSB1 --record line.sqlite burn --auto --kind kirn keys.txt\n"
        "  vostrel-cli job create --kind kirn --lot WO-1042 --quota 500 keys.txt -o wo1042.json\n"
        "  vostrel-cli -P /dev/ttyUSB0 -P /dev/ttyUSB1 --record line.sqlite burn --auto --job wo1042.json\n"
        "  vostrel-cli record summary --record line.sqlite --since 2026-12-15\n"
        "  vostrel-cli record export --record line.sqlite --station line1-B --until 2026-12-15 > rows.csv\n"
        "  vostrel-cli record summary --record line.sqlite --by lot --job wo1042.json\n"
        "  vostrel-cli serve --record line.sqlite\n"
        "  vostrel-cli serve --record postgresql://viewer@db.example/vostrel --listen 0.0.0.0:8080 --token-file token\n"
        "  vostrel-cli -P /dev/ttyUSB0 update --firmware firmware.hex\n");
}

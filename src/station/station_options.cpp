// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station_options.h"

#include <QCommandLineParser>

#include "production/run_identity.h"

namespace {

// A name for the record's rows: given when the option is, and plain text.
bool usable_name(const QCommandLineParser& parser, const QCommandLineOption& option, const QString& name,
                 QString& error)
{
    // An option that was not given passes, and the caller's default stands. One given with an
    // empty value, as in --station "", is refused.
    if (!parser.isSet(option))
        return true;
    const QString value = parser.value(option);
    if (value.isEmpty()) {
        error = QStringLiteral("--%1 needs a name").arg(name);
        return false;
    }
    // A negative index means the name holds no control character. Otherwise it is the 0-based
    // position of the first one.
    const int at = control_character_in_name(value);
    if (at < 0)
        return true;
    // The code is the character's value in upper-case hex, padded to four digits, and the position
    // is made 1-based. For "A\tB" the tab at index 1 gives "U+0009 at character 2".
    const QString code = QString::number(value.at(at).unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    error = QStringLiteral("--%1 holds a control character (U+%2 at character %3); a name is plain text, with no "
                           "newline, tab or escape")
                .arg(name, code, QString::number(at + 1));
    return false;
}

} // namespace

// Each check returns at its first failure with one line in `error`, so only the first problem in
// the arguments is reported.
std::optional<StationOptions> parse_station_options(const QStringList& arguments, QString& error)
{
    QCommandLineParser parser;
    // Options are still recognised after the key file, so "keys.txt --kind kirn" parses the same
    // as "--kind kirn keys.txt".
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // Options with a value name take a value. The descriptions stay empty because --help prints
    // station_usage(), not the parser's own text.
    const QCommandLineOption port(QStringList{QStringLiteral("P"), QStringLiteral("port")}, QString(),
                                  QStringLiteral("port"));
    const QCommandLineOption kind(QStringLiteral("kind"), QString(), QStringLiteral("kind"));
    const QCommandLineOption record(QStringLiteral("record"), QString(), QStringLiteral("target"));
    const QCommandLineOption station(QStringLiteral("station"), QString(), QStringLiteral("name"));
    const QCommandLineOption operator_name(QStringLiteral("operator"), QString(), QStringLiteral("name"));
    const QCommandLineOption yes(QStringLiteral("yes"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    const QCommandLineOption verbose(QStringList{QStringLiteral("v"), QStringLiteral("verbose")});
    const QCommandLineOption job(QStringLiteral("job"), QString(), QStringLiteral("file"));
    const QCommandLineOption stop_after_failures(QStringLiteral("stop-after-failures"), QString(), QStringLiteral("n"));
    const QCommandLineOption no_record(QStringLiteral("no-record"));
    parser.addOptions(
        {port, kind, record, station, operator_name, yes, quiet, verbose, job, stop_after_failures, no_record});
    // parse() rather than process(): a bad or unknown option returns here with the parser's text
    // instead of ending the process.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    StationOptions o;
    if (parser.isSet(kind)) {
        const QString k = parser.value(kind);
        // The names are matched exactly, so "KIRN" or "Kirn" is refused as an unknown kind.
        if (k == QLatin1String("kirn")) {
            o.kind = KeyKind::kirn;
        } else if (k == QLatin1String("olva")) {
            o.kind = KeyKind::olva;
        } else {
            error = QStringLiteral("unknown chip kind '%1' (kirn or olva)").arg(k);
            return std::nullopt;
        }
    }
    const QStringList operands = parser.positionalArguments();
    if (operands.size() > 1) {
        error = QStringLiteral("one key file at most (got '%1')").arg(operands.join(QStringLiteral("', '")));
        return std::nullopt;
    }
    // value(0) gives an empty string when no key file was given.
    o.key_file = operands.value(0);
    // The kind check relies on --kind having been read above. A job with either --kind or a key
    // file is refused whichever came first on the line.
    if (parser.isSet(job)) {
        // A job holds its keys and their kind.
        if (parser.value(job).isEmpty()) {
            error = QStringLiteral("--job needs a job file");
            return std::nullopt;
        }
        if (o.kind) {
            error = QStringLiteral("--kind comes from the job: give --job, or --kind and a key file, not both");
            return std::nullopt;
        }
        if (!o.key_file.isEmpty()) {
            error = QStringLiteral("the keys come from the job: give --job, or --kind and a key file, not both "
                                   "(got '%1')")
                        .arg(o.key_file);
            return std::nullopt;
        }
        o.job_file = parser.value(job);
    }
    if (parser.isSet(stop_after_failures)) {
        bool number = false;
        // toInt fails on any non-number such as "3x" or an empty value. Together with the range
        // test, only 0 to 1000 passes, and 0 means a lane is never held.
        const int n = parser.value(stop_after_failures).toInt(&number);
        if (!number || n < 0 || n > 1000) {
            error = QStringLiteral("--stop-after-failures takes a count from 0 (never) to 1000, not '%1'")
                        .arg(parser.value(stop_after_failures));
            return std::nullopt;
        }
        o.stop_after_failures = n;
    }
    // --record given empty is refused here, while --record left out leaves o.record empty, the
    // "nothing recorded" value.
    if (parser.isSet(record) && parser.value(record).isEmpty()) {
        error = QStringLiteral("--record needs a file name or a postgresql:// URL");
        return std::nullopt;
    }
    o.record = parser.value(record);
    o.no_record = parser.isSet(no_record);
    if (!o.record.isEmpty() && o.no_record) {
        error = QStringLiteral("--record and --no-record contradict each other");
        return std::nullopt;
    }
    // A line started from the command line has every chip accounted for, or
    // was said plainly not to; one chosen in the window asks the same there.
    const bool line_given = !o.job_file.isEmpty() || (o.kind && !o.key_file.isEmpty());
    if (line_given && o.record.isEmpty() && !o.no_record) {
        error = QStringLiteral("the station keeps a record of every chip: give --record TARGET, or --no-record to "
                               "run without one");
        return std::nullopt;
    }
    // Short-circuit order: the station name is checked first, so `error` holds only the first
    // failing name.
    if (!usable_name(parser, station, QStringLiteral("station"), error) ||
        !usable_name(parser, operator_name, QStringLiteral("operator"), error))
        return std::nullopt;
    o.station = parser.value(station);
    o.operator_name = parser.value(operator_name);
    // values() returns every -P in the order given, so the programmers keep the command line's
    // order.
    o.ports = parser.values(port);
    for (int i = 0; i < o.ports.size(); ++i) {
        if (o.ports.at(i).isEmpty()) {
            error = QStringLiteral("--port needs a port name");
            return std::nullopt;
        }
        // indexOf finds the first occurrence, so a smaller index marks a repeat. For ports a, b,
        // a, the check at i = 2 finds 0 and names a.
        if (o.ports.indexOf(o.ports.at(i)) != i) {
            error = QStringLiteral("the port %1 is given twice").arg(o.ports.at(i));
            return std::nullopt;
        }
    }
    o.yes = parser.isSet(yes);
    o.quiet = parser.isSet(quiet);
    o.verbose = parser.isSet(verbose);
    return o;
}

// A string literal, so the pointer stays valid for the whole program and needs no freeing.
const char* station_usage()
{
    return "Usage: vostrel-station [OPTION]... --kind kirn|olva KEYFILE\n"
           "   or: vostrel-station [OPTION]... --job JOB.json\n"
           "   or: vostrel-station [OPTION]...\n"
           "   or: vostrel-station --help|--version\n"
           "The production line's station window: a tile per programmer, readable from a\n"
           "step away, and every chip put on a programmer burnt once, counted and, with\n"
           "--record, recorded. The same lane engine as vostrel-cli burn --auto.\n"
           "Before anything is sent the window shows the key file, the first 12 hex digits\n"
           "of its SHA-256, the chip kind, the number of keys and the programmers, and the\n"
           "operator types those 12 digits to start. Without a key file and a kind, both\n"
           "(and the record) are chosen in the window first. A job (vostrel-cli job create)\n"
           "brings its kind, keys, lot, label and quota; the digits are then the job file's.\n"
           "\n"
           "Options:\n"
           "  -P, --port <port>    a programmer's serial port; repeat it for several (default:\n"
           "                       every usable port the port scan finds)\n"
           "  --kind <kind>        the chip kind the key file is for: kirn or olva\n"
           "  --job <file>         run a job: its kind and keys, never beside --kind or a key\n"
           "                       file; a job with a quota needs an .sqlite (.db) or\n"
           "                       postgresql:// --record, which counts its passed chips\n"
           "  --record <target>    record every chip: a .csv file, an .sqlite (.db) file or a\n"
           "                       postgresql:// URL, as vostrel-cli --record (password from\n"
           "                       ~/.pgpass or PGPASSWORD, never the command line); a line\n"
           "                       given on the command line needs it, or --no-record\n"
           "  --no-record          run the line without a record\n"
           "  --station <name>     the station the record's rows name (default: the host name)\n"
           "  --operator <name>    the operator the record's rows name (default: the login name)\n"
           "  --yes                start without asking for the key file's digits, for a station\n"
           "                       started by the line's own scripts\n"
           "  --quiet              no sound on a FAIL\n"
           "  --stop-after-failures <n>\n"
           "                       a programmer whose last n chips failed in a row takes no\n"
           "                       chip until its tile's \"Take chips again\" is pressed\n"
           "                       (default 3; 0: never)\n"
           "  -v, --verbose        the lanes' diagnostic lines (each exchange's details) on\n"
           "                       standard error\n"
           "  --help               print this text and exit\n"
           "  --version            print the program's version and exit\n"
           "Any other argument goes to Qt, e.g. -platform offscreen.\n"
           "\n"
           "Stopping: the Stop button, or closing the window, takes no new chip, follows a\n"
           "burn under way to its end and records it, then closes the window. Asked a second\n"
           "time it stops at once, and a burn left unfollowed is recorded as interrupted.\n"
           "\n"
           "Exit status:\n"
           "  0    the line stopped with every chip passed, or nothing started\n"
           "  1    a chip failed, or a programmer was refused\n"
           "  2    a usage error, or the record could not be closed\n"
           "  130  stopped at once, cutting a burn short\n"
           "\n"
           "Environment:\n"
           "  LANG, LC_ALL, LC_MESSAGES\n"
           "                    the window speaks Russian in a Russian locale, else English\n"
           "  VOSTREL_UI_TRACE  a file to append the window's first frame, the tiles' first\n"
           "                    paint, each lane event and each tile's repaint to, one JSON\n"
           "                    object a line with monotonic time stamps (unset: none)\n"
           "  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM, QT_SCALE_FACTOR\n"
           "                    Qt's usual variables\n"
           "\n"
           "Examples:\n"
           "  vostrel-station -P /dev/ttyUSB0 -P /dev/ttyUSB1 --record line.sqlite --kind kirn keys.txt\n"
           "  vostrel-station --record 'postgresql://station@db.example/vostrel' --station line1-B\n";
}

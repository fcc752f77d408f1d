// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window_options.h"

#include <cstring>
#include <utility>

#include "production/run_identity.h"

namespace {

// value is a pointer to the RecordOptions field that receives this option's value.
struct NamedOption {
    const char* name;
    QString RecordOptions::*value;
};

// The order matters: an option's index in this array is its slot in take_record_options' given
// array, and check_options reads slots 0, 1 and 2 as record, station and operator.
constexpr NamedOption named_options[] = {
    {"--record", &RecordOptions::record},
    {"--station", &RecordOptions::station},
    {"--operator", &RecordOptions::operator_name},
};

// The option `arg` names, and its value when written as --option=VALUE.
const NamedOption* option_of(const char* arg, const char*& inline_value)
{
    for (const NamedOption& option : named_options) {
        const std::size_t length = std::strlen(option.name);
        if (std::strncmp(arg, option.name, length) != 0)
            continue;
        // A prefix alone is not enough: "--recording" matches "--record" for its first eight
        // characters but fails on 'i', so it is kept as an ordinary argument.
        if (arg[length] == '\0') {
            inline_value = nullptr;
            return &option;
        }
        if (arg[length] == '=') {
            inline_value = arg + length + 1;
            return &option;
        }
    }
    return nullptr;
}

QString check_options(const RecordOptions& o, bool record_given, bool station_given, bool operator_given)
{
    if (record_given && o.record.isEmpty())
        return QStringLiteral("--record needs a file name or a postgresql:// URL");
    if (station_given && o.station.isEmpty())
        return QStringLiteral("--station needs a name");
    if (operator_given && o.operator_name.isEmpty())
        return QStringLiteral("--operator needs a name");
    for (const auto& [option, value] : {std::pair<QString, QString>{QStringLiteral("station"), o.station},
                                        std::pair<QString, QString>{QStringLiteral("operator"), o.operator_name}}) {
        const int at = control_character_in_name(value);
        if (at < 0)
            continue;
        // A tab at the third character gives code "0009" and is reported as U+0009 at character 3,
        // counting from one.
        const QString code = QString::number(value.at(at).unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        return QStringLiteral("--%1 holds a control character (U+%2 at character %3); a name is plain text, with no "
                              "newline, tab or escape")
            .arg(option, code, QString::number(at + 1));
    }
    // Station and operator are refused without a record to name.
    if ((station_given || operator_given) && o.record.isEmpty())
        return QStringLiteral("--station and --operator name the rows of a --record");
    return {};
}

} // namespace

// Recognised options are removed from argv in place, while all other arguments keep their order
// after argv[0]; a repeated option keeps its last value.
ParsedRecordOptions take_record_options(int& argc, char* argv[])
{
    ParsedRecordOptions parsed;
    bool given[std::size(named_options)] = {};
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* inline_value = nullptr;
        const NamedOption* option = option_of(argv[i], inline_value);
        if (!option) {
            argv[kept++] = argv[i];
            continue;
        }
        // A value missing at the end is an empty one, refused below in the option's own words.
        const char* value = inline_value ? inline_value : i + 1 < argc ? argv[++i] : "";
        parsed.options.*(option->value) = QString::fromLocal8Bit(value);
        // The pointer difference is the option's index in named_options and marks it as given.
        given[option - named_options] = true;
    }
    argc = kept;
    // Writing nullptr after the last kept argument keeps argv terminated at its new length.
    argv[argc] = nullptr;
    parsed.error = check_options(parsed.options, given[0], given[1], given[2]);
    return parsed;
}

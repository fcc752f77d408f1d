// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/csv_text.h"

QString csv_line(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& field : fields) {
        // A field is quoted only when it holds a comma, a quote, LF or CR, and its quotes are
        // doubled inside, so a"b is written as "a""b" while plain text passes unchanged.
        if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) || field.contains(QLatin1Char('\n')) ||
            field.contains(QLatin1Char('\r'))) {
            QString escaped = field;
            escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            quoted << QLatin1Char('"') + escaped + QLatin1Char('"');
        } else {
            quoted << field;
        }
    }
    return quoted.join(QLatin1Char(','));
}

bool csv_line_end_at(const QString& text, int at)
{
    return at < text.size() && (text.at(at) == QLatin1Char('\n') || text.at(at) == QLatin1Char('\r'));
}

// A quote outside a quoted stretch opens one even in mid-field, and a line end inside quotes stays
// in the field, so the text ab"c,d"e followed by a newline yields the one field abc,de. At the end
// of the text, next is text.size().
QStringList csv_record_at(const QString& text, int from, int* next)
{
    QStringList record;
    QString field;
    bool quoted = false;
    int i = from;
    while (i < text.size()) {
        const QChar c = text.at(i++);
        if (quoted) {
            if (c != QLatin1Char('"')) {
                field += c;
            } else if (i < text.size() && text.at(i) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
        } else if (c == QLatin1Char('\n')) {
            break;
        } else if (c == QLatin1Char('\r')) {
            // CRLF is taken as one line end; a lone CR also ends the record.
            if (i < text.size() && text.at(i) == QLatin1Char('\n'))
                ++i;
            break;
        } else {
            field += c;
        }
    }
    // The last field is always appended, so a record read from a line end alone would be one empty
    // field; csv_records never starts a read there.
    record << field;
    *next = i;
    return record;
}

QList<QStringList> csv_records(const QString& text)
{
    QList<QStringList> records;
    int at = 0;
    while (at < text.size()) {
        // Skipping line ends here drops empty lines, and because each read starts on a
        // non-line-end character, each turn of the loop moves at least one character forward.
        if (csv_line_end_at(text, at)) {
            ++at;
            continue;
        }
        records << csv_record_at(text, at, &at);
    }
    return records;
}

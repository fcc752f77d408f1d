// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/unfinished_burns.h"

#include <QStringList>

#include "production/run_identity.h"
#include "record/record.h"

// Closing is left to the record, matched on this run's station and the programmer's serial number
// and passed this run's id; an empty serial closes nothing.
QList<StoredRow> close_unfinished_burns(Record& record, const RunIdentity& identity, const QString& serial_number)
{
    // Without a serial number the programmer cannot be told from another.
    if (serial_number.isEmpty())
        return {};
    return record.close_unfinished(identity.station, serial_number, identity.run_id);
}

QString unfinished_burns_text(const QList<StoredRow>& rows)
{
    QStringList burns;
    // One entry per row, with its start in local time, its port and its row uid, joined with "; "
    // into a single message.
    for (const StoredRow& stored : rows)
        burns << QStringLiteral("begun %1 on %2, row %3")
                     .arg(stored.row.time_utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                          stored.row.port, stored.row_uid);
    return QStringLiteral("a burn on this programmer never ended (%1): the chip it was burning may well be burnt; "
                          "set it aside, do not burn it again (its row is now interrupted)")
        .arg(burns.join(QStringLiteral("; ")));
}

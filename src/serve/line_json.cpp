// SPDX-License-Identifier: GPL-3.0-or-later
#include "serve/line_json.h"

#include "record/record.h"

QJsonValue time_json(const QDateTime& time)
{
    return time.isValid() ? QJsonValue(record_time_text(time)) : QJsonValue(QJsonValue::Null);
}

QJsonObject row_json(const NumberedRow& row)
{
    QJsonObject o{{QStringLiteral("id"), row.id}};
    const QStringList names = export_header();
    const QStringList values = export_fields(row.stored);
    for (int i = 0; i < names.size() && i < values.size(); ++i)
        o.insert(names.at(i), values.at(i));
    o.insert(QStringLiteral("duration_ms"), qRound64(row.stored.row.duration_ms));
    return o;
}

QJsonArray rows_json(const QList<NumberedRow>& rows)
{
    QJsonArray a;
    for (const NumberedRow& row : rows)
        a.append(row_json(row));
    return a;
}

QJsonObject counts_json(const ChipCounts& c)
{
    QJsonObject o{{QStringLiteral("passed"), c.passed},
                  {QStringLiteral("failed"), c.failed},
                  {QStringLiteral("interrupted"), c.interrupted},
                  {QStringLiteral("refused"), c.refused},
                  {QStringLiteral("started"), c.started}};
    if (const std::optional<double> yield = c.yield())
        o.insert(QStringLiteral("yield"), *yield);
    return o;
}

QJsonObject station_json(const StationCard& card)
{
    QJsonArray programmers;
    for (const ProgrammerCard& p : card.programmers)
        programmers.append(QJsonObject{{QStringLiteral("serial_number"), p.serial_number},
                                       {QStringLiteral("today"), counts_json(p.today)},
                                       {QStringLiteral("failures_in_row"), p.failures_in_row}});
    QJsonObject last_hour = counts_json(card.last_hour);
    last_hour.insert(QStringLiteral("chips_per_hour"), card.last_hour.worked_on());
    return {{QStringLiteral("station"), card.station}, {QStringLiteral("today"), counts_json(card.today)},
            {QStringLiteral("last_hour"), last_hour},  {QStringLiteral("last_row_utc"), time_json(card.last_row_utc)},
            {QStringLiteral("quiet"), card.quiet},     {QStringLiteral("programmers"), programmers}};
}

QJsonObject lot_json(const LotCard& lot)
{
    return {{QStringLiteral("lot"), lot.lot},
            {QStringLiteral("job_sha256"), lot.job_sha256},
            {QStringLiteral("label"), lot.label},
            {QStringLiteral("today"), counts_json(lot.today)},
            {QStringLiteral("passed_in_all"), lot.passed_in_all ? QJsonValue(*lot.passed_in_all) : QJsonValue()}};
}

QJsonObject stations_json(const QList<StationCard>& cards, const QList<LotCard>& lots)
{
    QJsonArray stations;
    for (const StationCard& card : cards)
        stations.append(station_json(card));
    QJsonObject o{{QStringLiteral("stations"), stations}};
    if (!lots.isEmpty()) {
        QJsonArray shown;
        for (const LotCard& lot : lots)
            shown.append(lot_json(lot));
        o.insert(QStringLiteral("lots"), shown);
    }
    return o;
}

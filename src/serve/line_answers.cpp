// SPDX-License-Identifier: GPL-3.0-or-later
#include "serve/line_answers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "record/record.h"
#include "record/summary_json.h"
#include "serve/line_figures.h"
#include "serve/line_json.h"

LineAnswers::LineAnswers(Record& record, const ServeSettings& settings)
    : record_(record), settings_(settings), shown_(record.shown_name()),
      shared_(settings.shared_answer_ms, settings.record_wait_ms)
{
}

Answer LineAnswers::ask(const std::function<QJsonObject()>& question)
{
    // A server lost, or one that holds a question without answering: no
    // client waits behind it.
    if (record_.spooling())
        return error_answer(503, QStringLiteral("the record %1 does not answer").arg(shown_));
    {
        std::unique_lock<std::mutex> lock(turn_mutex_);
        if (!turn_free_.wait_for(lock, std::chrono::milliseconds(settings_.record_wait_ms),
                                 [this] { return !turn_taken_; }))
            return error_answer(503, QStringLiteral("the record %1 has not answered the question before within %2 s")
                                         .arg(shown_)
                                         .arg(settings_.record_wait_ms / 1000.0));
        turn_taken_ = true;
    }
    // The turn goes back however the question ends.
    struct TurnBack {
        LineAnswers& answers;
        ~TurnBack()
        {
            {
                std::lock_guard<std::mutex> lock(answers.turn_mutex_);
                answers.turn_taken_ = false;
            }
            answers.turn_free_.notify_one();
        }
    } turn_back{*this};
    try {
        QJsonObject o = question();
        o.insert(QStringLiteral("record"), shown_);
        return {200, QJsonDocument(o).toJson(QJsonDocument::Compact)};
    } catch (const RecordError& e) {
        return error_answer(503, e.text());
    }
}

Answer LineAnswers::summary(const SummaryQuestion& q)
{
    const std::string key = QStringLiteral("summary|%1|%2|%3")
                                .arg(record_time_text(q.since_utc),
                                     q.until_utc.isValid() ? record_time_text(q.until_utc) : QString(), q.station)
                                .toStdString();
    return shared_.get(key, [this, q] {
        return ask([this, q] {
            RowFilter filter;
            filter.since_utc = q.since_utc;
            filter.until_utc = q.until_utc;
            filter.station = q.station;
            QJsonArray groups;
            for (const SummaryLine& line : record_.summary(filter))
                groups.append(summary_json(line));
            QJsonObject o{{QStringLiteral("since_utc"), time_json(q.since_utc)}, {QStringLiteral("groups"), groups}};
            if (q.until_utc.isValid())
                o.insert(QStringLiteral("until_utc"), time_json(q.until_utc));
            if (!q.station.isEmpty())
                o.insert(QStringLiteral("station"), q.station);
            return o;
        });
    });
}

Answer LineAnswers::stations()
{
    return shared_.get("stations", [this] {
        return ask([this] {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            const QDateTime day_start = start_of_today_utc();
            LineFacts facts;
            RowFilter today;
            today.since_utc = day_start;
            facts.today = record_.summary(today);
            RowFilter hour;
            hour.since_utc = now.addSecs(-3600);
            facts.last_hour = record_.summary(hour);
            facts.stations = record_.station_activity();
            // Today's programmers, as the summary names them.
            QList<ProgrammerName> programmers;
            for (const SummaryLine& line : facts.today) {
                if (programmers.isEmpty() || programmers.last().station != line.station ||
                    programmers.last().serial_number != line.serial_number)
                    programmers << ProgrammerName{line.station, line.serial_number};
            }
            facts.runs = record_.failure_runs(programmers);
            QList<LotCard> lots = lot_cards(record_.summary(today, SummaryGrouping::job));
            // A lot's passes of every day, as its job's quota counts them,
            // from the quota's own index; a lot of no job has no quota.
            for (LotCard& lot : lots) {
                if (!lot.job_sha256.isEmpty())
                    lot.passed_in_all = record_.quota_count(lot.job_sha256, lot.lot, QDateTime()).passed;
            }
            QJsonObject o = stations_json(station_cards(facts, now, settings_.quiet_after_ms), lots);
            o.insert(QStringLiteral("time_utc"), time_json(now));
            o.insert(QStringLiteral("day_start_utc"), time_json(day_start));
            o.insert(QStringLiteral("quiet_after_s"), settings_.quiet_after_ms / 1000);
            o.insert(QStringLiteral("poll_ms"), settings_.page_poll_ms);
            return o;
        });
    });
}

Answer LineAnswers::rows_after(qint64 after_id, int limit)
{
    return ask([this, after_id, limit] {
        const QList<NumberedRow> rows = record_.rows_after(after_id, limit);
        return QJsonObject{{QStringLiteral("rows"), rows_json(rows)},
                           {QStringLiteral("last_id"), rows.isEmpty() ? after_id : rows.last().id}};
    });
}

Answer LineAnswers::newest_rows(int count)
{
    return shared_.get("newest|" + std::to_string(count), [this, count] {
        return ask([this, count] {
            const QList<NumberedRow> rows = record_.newest_rows(count);
            return QJsonObject{{QStringLiteral("rows"), rows_json(rows)},
                               {QStringLiteral("last_id"), rows.isEmpty() ? 0 : rows.last().id}};
        });
    });
}

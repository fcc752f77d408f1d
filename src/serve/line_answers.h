// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include "serve/answer.h"
#include "serve/serve_settings.h"
#include "serve/shared_answers.h"

class Record;

// Which rows /api/summary sums: as `record summary` takes them.
struct SummaryQuestion {
    QDateTime since_utc; // always given: the interface's default is today
    QDateTime until_utc; // invalid: to the last row
    QString station;     // empty: every station
};

// The interface's answers, from the record: JSON, or 503 with the reason
// when the record cannot answer (its server lost or not answering, a
// question that failed). Called from the server's threads at once; the
// record hears one question at a time, and a client waits for its turn at
// most ServeSettings::record_wait_ms.
class LineAnswers {
public:
    LineAnswers(Record& record, const ServeSettings& settings);

    Answer summary(const SummaryQuestion& question);
    Answer stations();
    Answer rows_after(qint64 after_id, int limit);
    Answer newest_rows(int count);

private:
    // Runs `question` at the record in its turn; the record's masked name
    // is added to what it makes.
    Answer ask(const std::function<QJsonObject()>& question);

    Record& record_;
    const ServeSettings settings_;
    const QString shown_;
    SharedAnswers shared_;
    // One question at a time. A flag under a condition variable rather than
    // std::timed_mutex, whose timed lock ThreadSanitizer cannot follow.
    std::mutex turn_mutex_;
    std::condition_variable turn_free_;
    bool turn_taken_ = false;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QWidget>

#include "record/record.h"

class QLabel;

// The line as a whole, under the tiles: this run's passed, failed, yield and
// chips per hour; with a record, today's on this station and key file; the
// record's state. What the operator is told when stopping shows here too.
class LineBar : public QWidget {
    Q_OBJECT
public:
    explicit LineBar(QWidget* parent = nullptr);

    // The record's name as it may be shown (password masked), empty for
    // none, and its totals for today at the start, when it told them.
    void set_record(const QString& shown_name, const std::optional<RecordTotals>& today, const QString& today_error);
    void count(bool passed);
    // Worked out again: the time the line has run, the rows in the record's spool.
    void refresh(double run_seconds, int spooled_rows);
    void set_note(const QString& text);
    // A line under what the note says already: what a stop said stays in view.
    void add_to_note(const QString& line);

    QString run_text() const;
    QString today_text() const;
    QString record_text() const;
    QString note_text() const;

    // "97,5 %" in the locale's way; "–" with no chip yet.
    static QString yield_text(int passed, int failed);

private:
    void show_texts();

    QLabel* run_;
    QLabel* today_;
    QLabel* record_;
    QLabel* note_;
    bool recorded_ = false;
    QString record_name_;
    std::optional<RecordTotals> today_at_start_;
    QString today_error_;
    int passed_ = 0;
    int failed_ = 0;
    double run_seconds_ = 0;
    int spooled_rows_ = 0;
};

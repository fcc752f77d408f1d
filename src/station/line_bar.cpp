// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/line_bar.h"

#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace {

// An hour's worth is told once the line has run a minute: before that, one
// chip makes a rate of hundreds.
constexpr double rate_after_seconds = 60;

// Fixed pixel sizes set the bar's text sizes, independent of the default font; plain text keeps a
// record name shown as given.
QLabel* bar_label(QWidget* parent, int pixel_size, bool bold)
{
    auto* label = new QLabel(parent);
    QFont f = label->font();
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    label->setFont(f);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

LineBar::LineBar(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    run_ = bar_label(this, 18, true);
    today_ = bar_label(this, 15, false);
    record_ = bar_label(this, 13, false);
    note_ = bar_label(this, 15, true);
    note_->setStyleSheet(QStringLiteral("color: #ffd27a;"));
    for (QLabel* label : {run_, today_, record_, note_})
        column->addWidget(label);
    // The note stays hidden until set_note is given some text.
    note_->hide();
    show_texts();
}

void LineBar::set_record(const QString& shown_name, const std::optional<RecordTotals>& today,
                         const QString& today_error)
{
    // An empty shown name means no record: the today and record lines then say so and ignore the
    // totals.
    recorded_ = !shown_name.isEmpty();
    record_name_ = shown_name;
    today_at_start_ = today;
    today_error_ = today_error;
    show_texts();
}

void LineBar::count(bool passed)
{
    (passed ? passed_ : failed_) += 1;
    // Every count rewrites the run, today and record lines; the note is left as it is.
    show_texts();
}

void LineBar::refresh(double run_seconds, int spooled_rows)
{
    run_seconds_ = run_seconds;
    spooled_rows_ = spooled_rows;
    show_texts();
}

void LineBar::set_note(const QString& text)
{
    note_->setText(text);
    // Empty text hides the label, so set_note(QString()) clears the note.
    note_->setVisible(!text.isEmpty());
}

void LineBar::add_to_note(const QString& line)
{
    // Appends on a new line, or starts the note when it is empty.
    set_note(note_->text().isEmpty() ? line : note_->text() + QLatin1Char('\n') + line);
}

QString LineBar::yield_text(int passed, int failed)
{
    // No chip yet gives "–" and no division by zero.
    if (passed + failed == 0)
        return QStringLiteral("–");
    // 39 passed and 1 failed give 97.5, shown with the locale's decimal sign, e.g. "97,5 %".
    return tr("%1 %").arg(QLocale().toString(100.0 * passed / (passed + failed), 'f', 1));
}

QString LineBar::run_text() const
{
    // 120 chips in 1800 s give 120 / 0.5 = 240 an hour; under 60 s the rate stays "–".
    const QString rate = run_seconds_ >= rate_after_seconds
                             ? QString::number(qRound((passed_ + failed_) / (run_seconds_ / 3600.0)))
                             : QStringLiteral("–");
    return tr("This run: passed %1, failed %2, yield %3, %4 chips an hour")
        .arg(passed_)
        .arg(failed_)
        .arg(yield_text(passed_, failed_), rate);
}

QString LineBar::today_text() const
{
    if (!recorded_)
        return tr("Today: no record, so only this run is counted");
    // A record whose totals could not be read shows the error it gave instead.
    if (!today_at_start_)
        return tr("Today: the record could not tell (%1)").arg(today_error_);
    // The record's rows up to the start, and this run's since.
    const int passed = today_at_start_->passed + passed_;
    const int failed = today_at_start_->failed + failed_;
    return tr("Today on this station and key file: passed %1, failed %2, yield %3")
        .arg(passed)
        .arg(failed)
        .arg(yield_text(passed, failed));
}

QString LineBar::record_text() const
{
    if (!recorded_)
        return tr("Record: none");
    // %n picks the singular or plural form for the spooled row count.
    if (spooled_rows_ > 0)
        return tr("Record: %1; %n row(s) wait in the local spool for the server", nullptr, spooled_rows_)
            .arg(record_name_);
    return tr("Record: %1").arg(record_name_);
}

QString LineBar::note_text() const
{
    return note_->text();
}

void LineBar::show_texts()
{
    run_->setText(run_text());
    today_->setText(today_text());
    record_->setText(record_text());
}

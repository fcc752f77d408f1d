// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/start_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// Builds the form top to bottom, then connects every input to update_continue so that Continue is
// re-evaluated on each edit. The closing call sets its first state: with no key file and no kind
// given, Continue starts disabled.
StartPanel::StartPanel(QWidget* parent) : QWidget(parent)
{
    auto* title = new QLabel(tr("What does this line burn?"), this);
    QFont title_font = title->font();
    title_font.setPixelSize(24);
    title_font.setBold(true);
    title->setFont(title_font);

    key_file_ = new QLineEdit(this);
    key_file_->setAccessibleName(tr("Key file"));
    auto* browse = new QPushButton(tr("Choose…"), this);
    auto* file_row = new QHBoxLayout;
    file_row->addWidget(key_file_, 1);
    file_row->addWidget(browse);

    // The two kind names are shown as they stand in every language, so they are not passed through
    // tr().
    kirn_ = new QRadioButton(QStringLiteral("KIRN"), this);
    olva_ = new QRadioButton(QStringLiteral("OLVA"), this);
    kinds_ = new QButtonGroup(this);
    kinds_->addButton(kirn_);
    kinds_->addButton(olva_);
    auto* kind_row = new QHBoxLayout;
    kind_row->addWidget(kirn_);
    kind_row->addWidget(olva_);
    kind_row->addStretch(1);

    record_ = new QLineEdit(this);
    record_->setAccessibleName(tr("Record"));
    record_->setPlaceholderText(tr("none: nothing is recorded"));
    auto* record_hint = new QLabel(
        tr("A .csv file, an .sqlite file or a postgresql:// URL; the password comes from ~/.pgpass or PGPASSWORD."),
        this);
    record_hint->setWordWrap(true);
    // A line runs with a record, or with the operator's plain word that it need not.
    no_record_ = new QCheckBox(tr("Run without a record"), this);

    auto* form = new QFormLayout;
    form->addRow(tr("Key file:"), file_row);
    form->addRow(tr("Chip kind:"), kind_row);
    form->addRow(tr("Record:"), record_);
    form->addRow(QString(), record_hint);
    form->addRow(QString(), no_record_);

    // Plain text, so a problem line holding a path or markup-like characters is shown as written.
    // The label stays hidden until set_problem gets lines.
    problem_ = new QLabel(this);
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #ff8a80;"));
    problem_->hide();

    continue_ = new QPushButton(tr("Continue"), this);
    continue_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(continue_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(16);
    column->addWidget(title);
    column->addLayout(form);
    column->addWidget(problem_);
    column->addStretch(1);
    column->addLayout(buttons);

    connect(browse, &QPushButton::clicked, this, &StartPanel::choose_key_file);
    connect(key_file_, &QLineEdit::textChanged, this, &StartPanel::update_continue);
    connect(kirn_, &QRadioButton::toggled, this, &StartPanel::update_continue);
    connect(olva_, &QRadioButton::toggled, this, &StartPanel::update_continue);
    connect(record_, &QLineEdit::textChanged, this, &StartPanel::update_continue);
    connect(no_record_, &QCheckBox::toggled, this, &StartPanel::update_continue);
    // Enter in either field acts as a press of Continue. QPushButton::click does nothing on a
    // disabled button, so an incomplete choice is never sent this way.
    connect(key_file_, &QLineEdit::returnPressed, continue_, &QPushButton::click);
    connect(record_, &QLineEdit::returnPressed, continue_, &QPushButton::click);
    // chosen carries no data: its receiver is expected to read choice() when it fires.
    connect(continue_, &QPushButton::clicked, this, &StartPanel::chosen);
    update_continue();
}

// Each setter below also fires its changed signal, and the final update_continue settles the
// button once every field holds the new choice.
void StartPanel::set_choice(const Choice& choice)
{
    key_file_->setText(choice.key_file);
    // An exclusive group keeps one button checked: let go for "none chosen".
    kinds_->setExclusive(false);
    // With no kind in the choice, both buttons end unchecked. An exclusive group would not let the
    // checked one be cleared by setChecked(false).
    kirn_->setChecked(choice.kind == KeyKind::kirn);
    olva_->setChecked(choice.kind == KeyKind::olva);
    kinds_->setExclusive(true);
    record_->setText(choice.record);
    no_record_->setChecked(choice.no_record);
    update_continue();
}

// Fields are trimmed, so " keys.txt " becomes "keys.txt", and a record of only spaces counts as
// none. kind stays empty when neither button is checked.
StartPanel::Choice StartPanel::choice() const
{
    Choice c;
    c.key_file = key_file_->text().trimmed();
    if (kirn_->isChecked())
        c.kind = KeyKind::kirn;
    else if (olva_->isChecked())
        c.kind = KeyKind::olva;
    c.record = record_->text().trimmed();
    // A typed record outweighs the box: with record "line.csv" and the box still checked,
    // no_record comes back false.
    c.no_record = c.record.isEmpty() && no_record_->isChecked();
    return c;
}

void StartPanel::set_problem(const QStringList& lines)
{
    // Each line of the list becomes a row of the label. An empty list clears the text and hides
    // the label.
    problem_->setText(lines.join(QLatin1Char('\n')));
    problem_->setVisible(!lines.isEmpty());
}

QString StartPanel::problem_text() const
{
    return problem_->text();
}

void StartPanel::choose_key_file()
{
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Key file"), key_file_->text(), tr("Key files (*.txt);;All files (*)"));
    // A cancelled dialog returns an empty name, which leaves the field as it was.
    if (!file.isEmpty())
        key_file_->setText(file);
}

void StartPanel::update_continue()
{
    const Choice c = choice();
    // A record typed makes the plain word moot.
    no_record_->setEnabled(c.record.isEmpty());
    // Continue needs a key file, a kind, and either a record or the plain word. For example,
    // "keys.txt" with KIRN, an empty record and the box unchecked leaves it disabled; checking the
    // box enables it.
    continue_->setEnabled(!c.key_file.isEmpty() && c.kind.has_value() && (!c.record.isEmpty() || c.no_record));
}

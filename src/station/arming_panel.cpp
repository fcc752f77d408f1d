// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/arming_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Labels show their text as plain text, so markup in a fact's value is shown as typed; they wrap
// and can be selected with the mouse for copying.
QLabel* text_label(const QString& text, QWidget* parent, int pixel_size, bool bold)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont f = label->font();
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    label->setFont(f);
    return label;
}

} // namespace

// The panel starts empty: expected_ stays empty until set_facts, so check_digits ignores Enter and
// Start until then.
ArmingPanel::ArmingPanel(QWidget* parent) : QWidget(parent)
{
    auto* title = text_label(tr("Before the line starts"), this, 24, true);
    facts_ = new QGridLayout;
    facts_->setHorizontalSpacing(24);
    facts_->setVerticalSpacing(10);
    facts_->setColumnStretch(1, 1);

    prompt_ = text_label(QString(), this, 18, false);
    digits_ = new QLineEdit(this);
    QFont digits_font = digits_->font();
    digits_font.setPixelSize(22);
    digits_font.setFamily(QStringLiteral("monospace"));
    digits_->setFont(digits_font);
    // 64 characters hold a whole SHA-256 in hex, well over the 12 digits asked.
    digits_->setMaxLength(64);
    refusal_ = text_label(QString(), this, 16, true);
    refusal_->setStyleSheet(QStringLiteral("color: #ff8a80;"));
    // Shown only after a wrong answer or by set_blocked.
    refusal_->hide();

    back_ = new QPushButton(tr("Back"), this);
    look_again_ = new QPushButton(tr("Look for programmers again"), this);
    look_again_->hide();
    start_ = new QPushButton(tr("Start the line"), this);
    start_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back_);
    buttons->addStretch(1);
    buttons->addWidget(look_again_);
    buttons->addWidget(start_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(16);
    column->addWidget(title);
    column->addLayout(facts_);
    column->addSpacing(12);
    column->addWidget(prompt_);
    column->addWidget(digits_);
    column->addWidget(refusal_);
    column->addStretch(1);
    column->addLayout(buttons);

    // Enter in the field and the Start button both go through the same check.
    connect(digits_, &QLineEdit::returnPressed, this, &ArmingPanel::check_digits);
    connect(start_, &QPushButton::clicked, this, &ArmingPanel::check_digits);
    connect(back_, &QPushButton::clicked, this, &ArmingPanel::back);
    connect(look_again_, &QPushButton::clicked, this, &ArmingPanel::look_again);
}

void ArmingPanel::set_facts(const ArmingFacts& facts)
{
    // Emptying the layout does not delete its widgets; each old label is deleted here, or it would
    // stay behind as a child of the panel.
    while (QLayoutItem* item = facts_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < facts.rows.size(); ++i) {
        facts_->addWidget(text_label(facts.rows.at(i).first, this, 16, false), i, 0, Qt::AlignTop);
        facts_->addWidget(text_label(facts.rows.at(i).second, this, 18, true), i, 1, Qt::AlignTop);
    }
    // Lower-cased here and the typed text lower-cased in check_digits, so "A1B2" matches "a1b2".
    expected_ = facts.digits.toLower();
    refusal_words_ = facts.refusal;
    prompt_->setText(facts.prompt);
    digits_->setAccessibleName(facts.prompt);
    // Undoes an earlier set_blocked: the prompt, field and Start button come back and the
    // look-again button goes.
    for (QWidget* w : {static_cast<QWidget*>(prompt_), static_cast<QWidget*>(digits_), static_cast<QWidget*>(start_)})
        w->show();
    look_again_->hide();
    refusal_->hide();
    digits_->clear();
    digits_->setFocus();
}

void ArmingPanel::set_blocked(const QString& why, bool look_again)
{
    // With expected_ empty, check_digits returns at once, so Enter cannot arm a blocked panel.
    expected_.clear();
    for (QWidget* w : {static_cast<QWidget*>(prompt_), static_cast<QWidget*>(digits_), static_cast<QWidget*>(start_)})
        w->hide();
    refusal_->setText(why);
    refusal_->show();
    look_again_->setVisible(look_again);
}

QString ArmingPanel::facts_text() const
{
    QStringList lines;
    // Each row becomes "name value", one per line; a row missing either cell is skipped.
    for (int row = 0; row < facts_->rowCount(); ++row) {
        QLayoutItem* name = facts_->itemAtPosition(row, 0);
        QLayoutItem* value = facts_->itemAtPosition(row, 1);
        if (name && value)
            lines << static_cast<QLabel*>(name->widget())->text() + QLatin1Char(' ') +
                         static_cast<QLabel*>(value->widget())->text();
    }
    return lines.join(QLatin1Char('\n'));
}

QString ArmingPanel::refusal_text() const
{
    // isVisibleTo(this) asks only whether the label is shown within the panel, so the text reads
    // the same while the panel itself is hidden.
    return refusal_->isVisibleTo(this) ? refusal_->text() : QString();
}

void ArmingPanel::check_digits()
{
    if (expected_.isEmpty())
        return;
    // Spaces around the answer and its case are ignored: " A1B2C3D4E5F6 " matches a1b2c3d4e5f6.
    const QString typed = digits_->text().trimmed().toLower();
    if (typed == expected_) {
        refusal_->hide();
        emit armed();
        return;
    }
    // A wrong answer shows the refusal words and selects what was typed, so the next try replaces
    // it.
    refusal_->setText(refusal_words_);
    refusal_->show();
    digits_->selectAll();
    digits_->setFocus();
}

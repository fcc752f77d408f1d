// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QPair>
#include <QWidget>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// What the line is about to burn, each line a name and its value, and the
// digits the operator types to start: the first 12 hex digits of the
// SHA-256 of what is burnt.
struct ArmingFacts {
    QList<QPair<QString, QString>> rows;
    QString digits;  // lower case
    QString prompt;  // what the operator is asked to type
    QString refusal; // said to a wrong answer
};

// The operator's word that the line burns the right thing, before anything
// is sent: the facts shown, the digits typed. Or why the line cannot start.
class ArmingPanel : public QWidget {
    Q_OBJECT
public:
    explicit ArmingPanel(QWidget* parent = nullptr);

    void set_facts(const ArmingFacts& facts);
    // The line cannot start: why, and whether looking for programmers again may help.
    void set_blocked(const QString& why, bool look_again);

    QLineEdit* digits_field() const { return digits_; }
    QPushButton* start_button() const { return start_; }
    QPushButton* back_button() const { return back_; }
    QPushButton* look_again_button() const { return look_again_; }
    QString facts_text() const;
    QString refusal_text() const;

signals:
    // The right digits were typed.
    void armed();
    void back();
    void look_again();

private:
    void check_digits();

    QGridLayout* facts_;
    QLabel* prompt_;
    QLineEdit* digits_;
    QLabel* refusal_;
    QPushButton* back_;
    QPushButton* look_again_;
    QPushButton* start_;
    QString expected_;
    QString refusal_words_;
};

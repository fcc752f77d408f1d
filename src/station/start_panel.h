// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QWidget>

#include "programming/key_check.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// What a line needs that was not given on the command line, chosen in the
// window: the key file, the chip kind it is for, and the record.
class StartPanel : public QWidget {
    Q_OBJECT
public:
    struct Choice {
        QString key_file;
        std::optional<KeyKind> kind;
        QString record;         // empty: none
        bool no_record = false; // none, said plainly
    };

    explicit StartPanel(QWidget* parent = nullptr);

    void set_choice(const Choice& choice);
    Choice choice() const;
    // Why the last choice could not be used; empty to clear.
    void set_problem(const QStringList& lines);
    QString problem_text() const;

    QLineEdit* key_file_field() const { return key_file_; }
    QLineEdit* record_field() const { return record_; }
    QCheckBox* no_record_box() const { return no_record_; }
    QRadioButton* kind_button(KeyKind kind) const { return kind == KeyKind::kirn ? kirn_ : olva_; }
    QPushButton* continue_button() const { return continue_; }

signals:
    void chosen();

private:
    void choose_key_file();
    void update_continue();

    QLineEdit* key_file_;
    QRadioButton* kirn_;
    QRadioButton* olva_;
    QButtonGroup* kinds_;
    QLineEdit* record_;
    QCheckBox* no_record_;
    QLabel* problem_;
    QPushButton* continue_;
};

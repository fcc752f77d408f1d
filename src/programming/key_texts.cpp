// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/key_texts.h"

QString byte_order_mark_text()
{
    return QStringLiteral("Файл начинается с метки порядка байтов (BOM), которой не видно в сообщении "
                          "выше; сохраните файл без неё");
}

QString verification_failed_text()
{
    return QStringLiteral("Файл не прошёл верификацию");
}

QStringList key_check_failure_lines(const QString& check_message, bool starts_with_bom)
{
    QStringList lines{check_message};
    // The mark is invisible in the check's own message ("Ключ 5 некорректен").
    if (starts_with_bom)
        lines << byte_order_mark_text();
    return lines;
}

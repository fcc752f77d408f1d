// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/operator_texts.h"

QString ram_load_completed_text()
{
    return QStringLiteral("Микросхема OLVA запрограммирована в ОЗУ");
}

QString burn_completed_text(BurnKind kind)
{
    // Any kind other than kirn gets the OLVA line, which names ROM, unlike the RAM line above.
    return kind == BurnKind::kirn ? QStringLiteral("Микросхема KIRN запрограммирована")
                                  : QStringLiteral("Микросхема OLVA запрограммирована в ПЗУ");
}

QString prin_set_text(PrinLevel level)
{
    // Any level other than soft_3_5V gets the 0 V, HARD line.
    return level == PrinLevel::soft_3_5V ? QStringLiteral("Вывод PRIN установлен в 3,5 В (режим SOFT)")
                                         : QStringLiteral("Вывод PRIN установлен в 0 В (режим HARD)");
}

QString update_success_text()
{
    return QStringLiteral("Обновление программатора прошло успешно");
}

QString update_failure_text()
{
    // The closing letter is a Latin "a": the line is kept exactly as operators
    // have always seen it, and anything matching it keeps working.
    return QStringLiteral("Ошибка обновления программатор") + QLatin1Char('a');
}

QString tool_stopped_text(int bound_ms)
{
    // Integer division drops the fraction: 90500 ms shows as 90 s, and any bound below 1000 ms
    // shows as 0 s.
    return QStringLiteral("avrdude не завершился за %1 с и был остановлен").arg(bound_ms / 1000);
}

QString no_file_text()
{
    return QStringLiteral("Не выбран файл для программирования");
}

QString no_key_list_text(const QString& command_name, BurnKind kind)
{
    // For example, "Прошить" with BurnKind::olva gives "Команда «Прошить» отменена: не загружен
    // файл ключей OLVA". Any kind other than kirn is named OLVA.
    return QStringLiteral("Команда «%1» отменена: не загружен файл ключей %2")
        .arg(command_name, kind == BurnKind::kirn ? QStringLiteral("KIRN") : QStringLiteral("OLVA"));
}

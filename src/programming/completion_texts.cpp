/*
 * Returns fixed operator texts for a completed RAM load, a completed burn and a PRIN setting; the
 * burn text tells KIRN from OLVA.
 */
#include "programming/completion_texts.h"

QString ram_load_completed_text()
{
    return QStringLiteral("Микросхема OLVA запрограммирована в ОЗУ");
}

QString burn_completed_text(BurnKind kind)
{
    return kind == BurnKind::kirn ? QStringLiteral("Микросхема KIRN запрограммирована")
                                  : QStringLiteral("Микросхема OLVA запрограммирована в ПЗУ");
}

QString prin_set_text(PrinLevel level)
{
    // Any level other than soft_3_5V gets the 0 V (HARD) text.
    return level == PrinLevel::soft_3_5V ? QStringLiteral("Вывод PRIN установлен в 3,5 В (режим SOFT)")
                                         : QStringLiteral("Вывод PRIN установлен в 0 В (режим HARD)");
}

/*
 * Writes one PRIN byte: the SOFT code for soft_3_5V, else HARD.
 */
#include "programming/prin_exchange.h"

#include "link/codes.h"
#include "link/serial_link.h"

void set_prin_exchange(SerialLink& link, PrinLevel level)
{
    link.write_byte(level == PrinLevel::soft_3_5V ? codes::prin_soft : codes::prin_hard);
}

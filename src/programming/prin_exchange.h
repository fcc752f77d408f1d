#pragma once

class SerialLink;

enum class PrinLevel { soft_3_5V, hard_0V };

// One byte, "p" (3.5 V, SOFT) or "r" (0 V, HARD), on the connection as it
// stands; no reply is read. Throws LinkError.
void set_prin_exchange(SerialLink& link, PrinLevel level);

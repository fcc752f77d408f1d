#pragma once

#include <cstdint>
#include <mutex>

#include <QString>

#include "link/wire_observer.h"

// The exchanges a port run goes through; one code can mean different things in
// each ("q" asks for the version report, ends a KIRN key list, ends an OLVA burn).
enum class Exchange {
    none,
    version_gate,    // the report read by the gate: "V" and 0x00 before it are skipped
    version_display, // the report read by the version display: only "V" is skipped
    identification,
    ram_load,
    kirn_burn,
    olva_burn,
    prin,
    firmware_update,
};

// What each byte on one connection means in the exchange in progress. The
// port's thread switches the exchange before it writes; the bytes are judged
// on the connection's I/O thread as they pass, hence the lock.
class WireMeaning {
public:
    // `key_count`: the keys a KIRN burn sends between "l"/"o" and its closing "q".
    void begin(Exchange exchange, int key_count = 0);
    // The meaning of the next byte in `direction`, empty where the protocol
    // gives it none; advances the exchange's position.
    QString next(WireDirection direction, std::uint8_t byte);

private:
    QString sent(std::uint8_t byte);
    QString received(std::uint8_t byte);
    QString switch_byte(std::uint8_t byte);

    std::mutex mutex_;
    Exchange exchange_ = Exchange::none;
    int key_count_ = 0;
    int keys_sent_ = -1; // KIRN burn: -1 before "l"
    bool key_list_ended_ = false;
    int switches_sent_ = -1;  // RAM load and OLVA burn: -1 before "s"
    int report_position_ = 0; // version report bytes received so far
};

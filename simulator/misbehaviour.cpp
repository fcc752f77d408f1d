// SPDX-License-Identifier: GPL-3.0-or-later
#include "misbehaviour.h"

namespace sim {

void Misbehaviour::reply(std::uint8_t command, const std::vector<OutByte>& answer, Outbox& out) const
{
    // Silence is checked first, so it drops noise and reply alike.
    if (silent)
        return;
    if (auto it = noise.find(command); it != noise.end())
        for (std::uint8_t byte : it->second)
            out.push_back({byte, {ByteKind::noise, "noise before the reply"}});
    // A withheld command still gets its noise, so a test can send noise in place of a reply.
    if (withheld.count(command) == 0)
        out.insert(out.end(), answer.begin(), answer.end());
}

void Misbehaviour::emit(const std::vector<OutByte>& bytes, Outbox& out) const
{
    // Only silence applies here; noise and withheld replies are looked up by command.
    if (!silent)
        out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace sim

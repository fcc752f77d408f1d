#include "misbehaviour.h"

namespace sim {

void Misbehaviour::reply(std::uint8_t command, const std::vector<std::uint8_t>& answer,
                         std::vector<std::uint8_t>& out) const
{
    if (silent)
        return;
    if (auto it = noise.find(command); it != noise.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    if (withheld.count(command) == 0)
        out.insert(out.end(), answer.begin(), answer.end());
}

void Misbehaviour::emit(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& out) const
{
    if (!silent)
        out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace sim

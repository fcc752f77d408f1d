// SPDX-License-Identifier: GPL-3.0-or-later
#include "port_link.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

bool points_at(const std::string& link_path, const std::string& target)
{
    char buffer[PATH_MAX];
    // One byte is kept back, and only the returned length is used because readlink does not
    // terminate the text; a failed read gives false.
    const ssize_t n = readlink(link_path.c_str(), buffer, sizeof buffer - 1);
    return n >= 0 && std::string(buffer, std::size_t(n)) == target;
}

bool is_dangling_link(const std::string& path)
{
    struct stat st {};
    // lstat looks at the link itself, while stat follows it; ENOENT from stat means the target is
    // gone.
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

} // namespace

bool make_port_link(const std::string& link_path, const std::string& target)
{
    if (link_path.empty())
        return false;
    if (symlink(target.c_str(), link_path.c_str()) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    // An existing link that already points at this terminal counts as success.
    if (points_at(link_path, target))
        return true;
    // Only a dangling link is replaced, and it has to be removed before the second symlink can
    // succeed.
    if (!is_dangling_link(link_path) || unlink(link_path.c_str()) != 0)
        return false;
    return symlink(target.c_str(), link_path.c_str()) == 0;
}

void remove_port_link(const std::string& link_path, const std::string& target)
{
    if (points_at(link_path, target))
        unlink(link_path.c_str());
}

} // namespace sim

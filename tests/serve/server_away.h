// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "../record/postgres_cluster.h"

// Stops the test's server and starts it again at the end of the scope,
// whether the test got there or failed on the way: the tests after it need it.
class ServerAway {
public:
    explicit ServerAway(PostgresCluster& cluster) : cluster_(cluster) { stopped_ = cluster_.stop(); }
    ~ServerAway()
    {
        if (stopped_)
            cluster_.start();
    }
    ServerAway(const ServerAway&) = delete;
    ServerAway& operator=(const ServerAway&) = delete;

    bool stopped() const { return stopped_; }
    bool back()
    {
        stopped_ = !cluster_.start();
        return !stopped_;
    }

private:
    PostgresCluster& cluster_;
    bool stopped_ = false;
};
